# The stanzas of apt's deb822 source files (sources.list.d/*.sources), read
# in one place for ./run and tools/wine-root. A stanza counts when its Types
# hold deb and it is not disabled (Enabled: no, or another of apt's words
# for false); lines starting with # are left out. As apt reads them, a
# field's name ends at its colon, its value may follow without a blank, and
# lines that start with a blank go on the field above.
#   awk -v want=deb-src -f tools/deb822.awk FILE...
#       each such stanza as it stands but its type, deb-src, and a blank line
#   awk -v want=uri -v suite=NAME -f tools/deb822.awk FILE...
#       the first URI of the first such stanza whose Suites hold NAME
function flush(   i, n, words, deb, has_suite) {
  if (!done && text != "") {
    n = split(value["types"], words, /[ \t]+/)
    for (i = 1; i <= n; i++) deb = deb || words[i] == "deb"
    n = split(value["suites"], words, /[ \t]+/)
    for (i = 1; i <= n; i++) has_suite = has_suite || words[i] == suite
    if (deb && tolower(value["enabled"]) !~ /^(no|false|off|without|disable)$/) {
      if (want == "deb-src") {
        printf "%s\n", text
      } else if (has_suite && split(value["uris"], words, /[ \t]+/) > 0 && words[1] != "") {
        print words[1]
        done = 1
        exit
      }
    }
  }
  text = ""; field = ""
  split("", value)
}
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
BEGIN {
  if (want != "deb-src" && want != "uri") {
    print "deb822.awk: want is deb-src or uri" >"/dev/stderr"
    done = 1
    exit 2
  }
}
# A file's end ends its last stanza.
FNR == 1 { flush() }
/^[ \t]*$/ { flush(); next }
/^#/ { next }
/^[ \t]/ {
  value[field] = trim(value[field] " " trim($0))
  # The type's own lines give way to the one written below.
  if (field != "types") text = text $0 "\n"
  next
}
{
  colon = index($0, ":")
  field = tolower(trim(colon ? substr($0, 1, colon - 1) : $0))
  value[field] = trim(colon ? substr($0, colon + 1) : "")
  if (field == "types") $0 = "Types: deb-src"
  text = text $0 "\n"
}
END { flush() }
