# Writes the C++ table of code point ranges that the debug form of a path
# shows as \u{h}: the general categories Cc, Cf, Cs, Co, Zl, Zp and Zs, the
# unassigned code points (Cn: every code point UnicodeData.txt does not
# list), and Grapheme_Extend.
#
# usage: awk -f escaped_ranges.awk DerivedCoreProperties.txt UnicodeData.txt
# The two files must be read in that order. Output: one "{first, last},"
# line per range, in ascending order, for inclusion in an array initialiser.

function hex(text,    value, i, digit) {
  value = 0
  text = toupper(text)
  for (i = 1; i <= length(text); ++i) {
    digit = index("0123456789ABCDEF", substr(text, i, 1)) - 1
    if (digit < 0) { print "escaped_ranges.awk: bad hex " text > "/dev/stderr"; exit 1 }
    value = value * 16 + digit
  }
  return value
}

function mark(first, last, escaped,    cp) {
  for (cp = first; cp <= last; ++cp) {
    listed[cp] = 1
    if (escaped) shown[cp] = 1
  }
}

BEGIN { FS = ";" }

# DerivedCoreProperties.txt: "0300..036F    ; Grapheme_Extend # ..."
FILENAME == ARGV[1] {
  sub(/#.*/, "")
  if ($2 !~ /^[ \t]*Grapheme_Extend[ \t]*$/) next
  gsub(/[ \t]/, "", $1)
  n = split($1, bounds, /\.\./)
  first = hex(bounds[1])
  last = n == 2 ? hex(bounds[2]) : first
  for (cp = first; cp <= last; ++cp) extend[cp] = 1
  ++extend_lines
  next
}

# UnicodeData.txt: "0041;LATIN CAPITAL LETTER A;Lu;...", where a large block
# is given as a "<..., First>" line followed by a "<..., Last>" line.
{
  cp = hex($1)
  escaped = $3 ~ /^(Cc|Cf|Cs|Co|Zl|Zp|Zs)$/
  if ($2 ~ /, First>$/) { block_first = cp; next }
  if ($2 ~ /, Last>$/) { mark(block_first, cp, escaped); next }
  mark(cp, cp, escaped)
  ++data_lines
}

END {
  if (extend_lines == 0 || data_lines == 0) {
    print "escaped_ranges.awk: no Grapheme_Extend or UnicodeData entries read" > "/dev/stderr"
    exit 1
  }
  open = 0
  for (cp = 0; cp <= 1114111; ++cp) {
    escaped = !(cp in listed) || (cp in shown) || (cp in extend)
    if (escaped && !open) { first = cp; open = 1 }
    if (!escaped && open) { printf "{0x%X, 0x%X},\n", first, cp - 1; open = 0 }
  }
  if (open) printf "{0x%X, 0x%X},\n", first, 1114111
}
