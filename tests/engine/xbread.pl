#!/usr/bin/perl
# An independent reader of the tables the client writes, over Perl XBase (libdbd-xbase-perl).
#   xbread.pl layout TABLE.dbf        version, record count, memo file, then "NAME TYPE WIDTH DEC"
#   xbread.pl rows TABLE.dbf          one line per record shown: "NAME=value" joined by tabs,
#                                     control characters and backslashes as \xNN
#   xbread.pl walk TABLE.dbf INDEX [TAG]   "recno<TAB>key" in the index's key order
#   xbread.pl tags INDEX.cdx          the tags of a compound index
use strict; use warnings;
use XBase; use XBase::Index;
binmode STDOUT;
my ($cmd, $file, @rest) = @ARGV;
die "usage: xbread.pl layout|rows|walk|tags FILE ...\n" unless defined $file;
if ($cmd eq 'tags') {
    my $idx = XBase::Index->new($file, type => 'C') or die XBase::Index->errstr;
    print "$_\n" for grep { defined && length } $idx->tags;
    exit;
}
my $t = XBase->new(name => $file, ignorememo => 0) or die XBase->errstr;
if ($cmd eq 'layout') {
    printf "version=0x%02X records=%d memo=%s\n", $t->{'version'}, $t->last_record + 1,
        (defined $t->{'memo'} ? 'yes' : 'no');
    my @n = $t->field_names; my @ty = $t->field_types;
    my @l = $t->field_lengths; my @d = $t->field_decimals;
    print "$n[$_] $ty[$_] $l[$_] $d[$_]\n" for 0 .. $#n;
} elsif ($cmd eq 'rows') {
    my @n = $t->field_names;
    for my $i (0 .. $t->last_record) {
        my ($del, @v) = $t->get_record($i) or die $t->errstr;
        next if $del;
        my @out;
        for my $j (0 .. $#n) {
            my $x = defined $v[$j] ? $v[$j] : '';
            $x =~ s/[ \x00]+$//;
            $x =~ s/([\x00-\x1f\\])/sprintf('\\x%02x', ord $1)/ge;
            push @out, "$n[$j]=$x";
        }
        print join("\t", @out), "\n";
    }
} elsif ($cmd eq 'walk') {
    my ($ixf, $tag) = @rest;
    my %o = (dbf => $t); $o{tag} = $tag if defined $tag;
    my $idx = XBase::Index->new($ixf, %o) or die XBase::Index->errstr;
    $idx->prepare_select;
    while (my ($key, $recno) = $idx->fetch) { $key =~ s/\s+$//; print "$recno\t$key\n"; }
    die $idx->errstr if $idx->errstr;
} else {
    die "unknown command $cmd\n";
}
