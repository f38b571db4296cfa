package Time::JulianDay;
# Debian has no Time::JulianDay; XBase::Index needs inverse_julian_day() for date keys.
use strict; use Exporter 'import';
our @EXPORT = qw(julian_day inverse_julian_day);
sub julian_day {
    my ($y, $m, $d) = @_;
    my $a = int((14 - $m) / 12); my $yy = $y + 4800 - $a; my $mm = $m + 12 * $a - 3;
    return $d + int((153 * $mm + 2) / 5) + 365 * $yy + int($yy / 4) - int($yy / 100) + int($yy / 400) - 32045;
}
sub inverse_julian_day {
    my $l = int(shift) + 68569; my $n = int(4 * $l / 146097); $l -= int((146097 * $n + 3) / 4);
    my $i = int(4000 * ($l + 1) / 1461001); $l = $l - int(1461 * $i / 4) + 31;
    my $j = int(80 * $l / 2447); my $d = $l - int(2447 * $j / 80); $l = int($j / 11);
    return (100 * ($n - 49) + $i + $l, $j + 2 - 12 * $l, $d);
}
1;
