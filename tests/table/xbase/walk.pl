#!/usr/bin/perl
# walk.pl TABLE INDEX [TAG]: "recno<TAB>key" in the index's order, read by Perl XBase.
use strict; use warnings;
use FindBin; use lib "$FindBin::Bin";
use XBase; use XBase::Index;
my ($dbf, $file, $tag) = @ARGV;
my $t = XBase->new($dbf) or die XBase->errstr;
my %o = (dbf => $t); $o{tag} = $tag if defined $tag;
my $idx = XBase::Index->new($file, %o) or die XBase::Index->errstr;
$idx->prepare_select;
binmode STDOUT;
while (my ($key, $recno) = $idx->fetch) { $key =~ s/\s+$//; print "$recno\t$key\n"; }
die $idx->errstr if $idx->errstr;
