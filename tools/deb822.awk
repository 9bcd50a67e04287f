# The stanzas of apt's deb822 source files (sources.list.d/*.sources), read
# in one place for ./run and tools/wine-root. A stanza counts when its Types
# hold deb and it is not "Enabled: no"; lines starting with # are left out.
#   awk -v want=deb-src -f tools/deb822.awk FILE...
#       each such stanza as it stands but its type, deb-src, and a blank line
#   awk -v want=uri -v suite=NAME -f tools/deb822.awk FILE...
#       the first URI of the first such stanza whose Suites hold NAME
function flush() {
  if (!done && text != "" && deb && enabled) {
    if (want == "deb-src") {
      printf "%s\n", text
    } else if (has_suite && uri != "") {
      print uri
      done = 1
      exit
    }
  }
  text = ""; deb = 0; enabled = 1; has_suite = 0; uri = ""
}
BEGIN {
  enabled = 1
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
tolower($1) == "types:" { for (i = 2; i <= NF; i++) deb = deb || $i == "deb"; $0 = "Types: deb-src" }
tolower($1) == "enabled:" && tolower($2) == "no" { enabled = 0 }
tolower($1) == "uris:" { uri = $2 }
tolower($1) == "suites:" { for (i = 2; i <= NF; i++) has_suite = has_suite || $i == suite }
{ text = text $0 "\n" }
END { flush() }
