#!/usr/bin/perl
# compare_xbase.pl TABLE NDX: the table engine benchmarks' work done by Perl XBase, best of 3 (ms).
use strict; use warnings;
use XBase; use XBase::Index;
use Time::HiRes qw(time);
my ($dbf, $ndx) = @ARGV;
sub best { my ($name, $code) = @_; my $best;
    for (1 .. 3) { my $t = time; $code->(); my $d = (time - $t) * 1000; $best = $d if !defined $best || $d < $best; }
    printf "%-28s %10.1f ms\n", $name, $best; }
best('open', sub { my $t = XBase->new($dbf) or die XBase->errstr; $t->close; });
my $t = XBase->new($dbf) or die XBase->errstr;
my $last = $t->last_record;
best('read every record', sub {
    my ($chars, $sum) = (0, 0);
    for my $i (0 .. $last) {
        my ($del, $name, $price, $order) = $t->get_record($i, 'NAME', 'PRICE1', 'ORDER');
        $chars += length $name; $sum += ($price || 0) * ($order || 0);
    } });
best('filter order > 0', sub {
    my $n = 0;
    for my $i (0 .. $last) { my ($del, $order) = $t->get_record($i, 'ORDER'); $n++ if !$del && ($order || 0) > 0; } });
best('substring test (Q > 0)', sub {
    my $n = 0; my $frag = "\xD8\xCF\xC0"; # ШПА in Windows-1251
    for my $i (0 .. $last) {
        my ($del, $name, $q) = $t->get_record($i, 'NAME', 'Q');
        $n++ if !$del && ($q || 0) > 0 && index($name, $frag) >= 0;
    } });
best('prefix locate through NDX', sub {
    my $idx = XBase::Index->new($ndx, dbf => $t) or die XBase::Index->errstr;
    for my $p ("\xC0", "\xC0\xD1", "\xC0\xD1\xCF\xC8", "\xCF\xC0\xD0\xC0", "\xC8\xC1\xD3\xCF\xD0\xCE", "\xC7\xC8\xCA\xCE", "\xDF\xDF") {
        $idx->prepare_select_eq($p); my @r = $idx->fetch;
    } });
