#!/usr/bin/perl
# compare_xbase.pl TABLE [NDX]: the table engine benchmarks' work done by Perl XBase; each the
# median of 5 runs with their minimum and maximum (ms), as table_bench reports its own.
# compare_xbase.pl --once WORK TABLE [NDX]: WORK done once, for timing the whole process
# (scale.sh); the records it went through on stderr. WORK is open (the table opened and closed),
# every (every field of every record), three (NAME, PRICE1 and ORDER of every record), filter
# (the records with ORDER > 0, every field) or ndx (every field of every record in the order of
# NDX); what it reads written as tab-separated lines like dbftool dump's.
use strict; use warnings;
use XBase; use XBase::Index; use Encode ();
use Time::HiRes qw(time);

sub open_table { my $t = XBase->new($_[0]) or die XBase->errstr; $t; }
# One record's fields as the line dbftool dump writes: its number, then the fields, in UTF-8.
sub line { my ($i, @v) = @_; my $l = join "\t", $i + 1, map { defined $_ ? $_ : '' } @v;
    Encode::from_to($l, 'cp1251', 'UTF-8'); print $l, "\n"; }
sub every_field { my ($t, $write) = @_; my $n = 0;
    for my $i (0 .. $t->last_record) { my ($del, @v) = $t->get_record($i); next if $del;
        $n++; line($i, @v) if $write; }
    $n; }
sub three_fields { my ($t, $write) = @_; my ($n, $chars, $sum) = (0, 0, 0);
    for my $i (0 .. $t->last_record) {
        my ($del, $name, $price, $order) = $t->get_record($i, 'NAME', 'PRICE1', 'ORDER'); next if $del;
        $n++; $chars += length $name; $sum += ($price || 0) * ($order || 0);
        line($i, $name, $price, $order) if $write;
    }
    $n; }
sub filtered { my ($t, $write) = @_; my $n = 0;
    for my $i (0 .. $t->last_record) { my ($del, $order) = $t->get_record($i, 'ORDER');
        next if $del || ($order || 0) <= 0;
        $n++; line($i, ($t->get_record($i))[1 .. $t->last_field + 1]) if $write; }
    $n; }
sub index_order { my ($t, $ndx) = @_; my $n = 0;
    my $idx = XBase::Index->new($ndx, dbf => $t) or die XBase::Index->errstr;
    $idx->prepare_select;
    while (my ($key, $rec) = $idx->fetch) { my ($del, @v) = $t->get_record($rec - 1); next if $del;
        $n++; line($rec - 1, @v); }
    $n; }

if (@ARGV && $ARGV[0] eq '--once') {
    my (undef, $work, $dbf, $ndx) = @ARGV;
    my %works = (open => sub { 0 }, every => sub { every_field($_[0], 1) },
                 three => sub { three_fields($_[0], 1) }, filter => sub { filtered($_[0], 1) },
                 ndx => sub { index_order($_[0], $ndx) });
    die "unknown work $work\n" unless $works{$work};
    my $t = open_table($dbf); my $n = $works{$work}->($t); $t->close;
    print STDERR "records $n\n";
    exit 0;
}

my ($dbf, $ndx) = @ARGV;
sub measure { my ($name, $code) = @_; my @t;
    for (1 .. 5) { my $s = time; $code->(); push @t, (time - $s) * 1000; }
    @t = sort { $a <=> $b } @t;
    printf "%-28s %10.1f ms  (%.1f-%.1f)\n", $name, $t[2], $t[0], $t[-1]; }
measure('open', sub { open_table($dbf)->close; });
my $t = open_table($dbf);
measure('read every record', sub { three_fields($t) });
# Like the engine's BM_ReadEveryField: a fresh open, then every field of every record.
measure('open, read every field', sub { my $c = open_table($dbf); every_field($c, 0); $c->close; });
measure('filter order > 0', sub { filtered($t, 0) });
measure('substring test (Q > 0)', sub {
    my $n = 0; my $frag = "\xD8\xCF\xC0"; # ШПА in Windows-1251
    for my $i (0 .. $t->last_record) {
        my ($del, $name, $q) = $t->get_record($i, 'NAME', 'Q');
        $n++ if !$del && ($q || 0) > 0 && index($name, $frag) >= 0;
    } });
measure('prefix locate through NDX', sub {
    my $idx = XBase::Index->new($ndx, dbf => $t) or die XBase::Index->errstr;
    for my $p ("\xC0", "\xC0\xD1", "\xC0\xD1\xCF\xC8", "\xCF\xC0\xD0\xC0", "\xC8\xC1\xD3\xCF\xD0\xCE", "\xC7\xC8\xCA\xCE", "\xDF\xDF") {
        $idx->prepare_select_eq($p); my @r = $idx->fetch;
    } }) if defined $ndx;
