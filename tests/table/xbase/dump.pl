#!/usr/bin/perl
# dump.pl TABLE: one line per record read by Perl XBase: recno, "*" when deleted, then
# NAME=value for every C N F D L M field; texts as stored (Windows-1251) with \ TAB CR LF
# escaped.
use strict; use warnings;
use XBase;
my $t = XBase->new(name => $ARGV[0], ignorememo => 0) or die XBase->errstr;
my @names = $t->field_names; my @types = $t->field_types;
binmode STDOUT;
for my $i (0 .. $t->last_record) {
    my @v = $t->get_record($i) or die $t->errstr;
    my $del = shift @v; my @out = ($i + 1, $del ? '*' : '');
    for my $j (0 .. $#names) {
        my ($ty, $x) = ($types[$j], $v[$j]);
        next unless $ty =~ /^[CNFDLM]$/;
        $x = '' unless defined $x;
        if ($ty eq 'L') { $x = $x eq '' ? '' : ($x ? 'T' : 'F'); }
        elsif ($ty =~ /^[NF]$/) { $x = $x eq '' ? '' : sprintf('%.10g', $x); }
        else {
            $x =~ s/[\x1a\x00]+$// if $ty eq 'M';
            $x =~ s/ +$// unless $ty eq 'M';
            $x =~ s/\\/\\\\/g; $x =~ s/\t/\\t/g; $x =~ s/\r/\\r/g; $x =~ s/\n/\\n/g;
        }
        push @out, "$names[$j]=$x";
    }
    print join("\t", @out), "\n";
}
