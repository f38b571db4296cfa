#!/usr/bin/perl
# compare_xbase.pl TABLE [NDX]: the table engine benchmarks' work done by Perl XBase; each the
# median of 5 runs with their minimum and maximum (ms), as table_bench reports its own.
use strict; use warnings;
use XBase; use XBase::Index;
use Time::HiRes qw(time);
my ($dbf, $ndx) = @ARGV;
sub measure { my ($name, $code) = @_; my @t;
    for (1 .. 5) { my $s = time; $code->(); push @t, (time - $s) * 1000; }
    @t = sort { $a <=> $b } @t;
    printf "%-28s %10.1f ms  (%.1f-%.1f)\n", $name, $t[2], $t[0], $t[-1]; }
measure('open', sub { my $t = XBase->new($dbf) or die XBase->errstr; $t->close; });
my $t = XBase->new($dbf) or die XBase->errstr;
my $last = $t->last_record;
measure('read every record', sub {
    my ($chars, $sum) = (0, 0);
    for my $i (0 .. $last) {
        my ($del, $name, $price, $order) = $t->get_record($i, 'NAME', 'PRICE1', 'ORDER');
        $chars += length $name; $sum += ($price || 0) * ($order || 0);
    } });
# Like the engine's BM_ReadEveryField: a fresh open, then every field of every record.
measure('open, read every field', sub {
    my $c = XBase->new($dbf) or die XBase->errstr; my $n = 0;
    for my $i (0 .. $c->last_record) { my @v = $c->get_record($i); $n += @v; }
    $c->close; });
measure('filter order > 0', sub {
    my $n = 0;
    for my $i (0 .. $last) { my ($del, $order) = $t->get_record($i, 'ORDER'); $n++ if !$del && ($order || 0) > 0; } });
measure('substring test (Q > 0)', sub {
    my $n = 0; my $frag = "\xD8\xCF\xC0"; # ШПА in Windows-1251
    for my $i (0 .. $last) {
        my ($del, $name, $q) = $t->get_record($i, 'NAME', 'Q');
        $n++ if !$del && ($q || 0) > 0 && index($name, $frag) >= 0;
    } });
measure('prefix locate through NDX', sub {
    my $idx = XBase::Index->new($ndx, dbf => $t) or die XBase::Index->errstr;
    for my $p ("\xC0", "\xC0\xD1", "\xC0\xD1\xCF\xC8", "\xCF\xC0\xD0\xC0", "\xC8\xC1\xD3\xCF\xD0\xCE", "\xC7\xC8\xCA\xCE", "\xDF\xDF") {
        $idx->prepare_select_eq($p); my @r = $idx->fetch;
    } }) if defined $ndx;
