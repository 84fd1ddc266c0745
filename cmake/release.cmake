# The release date from NEWS.md and the Debian package's documentation
# (changelog and copyright), made at configure time so that nothing depends
# on when or where the tree was checked out or built.

# Days since 1970-01-01 of a proleptic Gregorian date.
function(fenwrack_days_since_epoch out year month day)
  if(month GREATER 2)
    set(y ${year})
    math(EXPR mp "${month} - 3")
  else()
    math(EXPR y "${year} - 1")
    math(EXPR mp "${month} + 9")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${day} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()

# Formats a YYYY-MM-DD date with string(TIMESTAMP) format codes.
function(fenwrack_format_date out date format)
  string(REGEX MATCH "^([0-9]+)-0?([0-9]+)-0?([0-9]+)$" ok "${date}")
  if(NOT ok)
    message(FATAL_ERROR "not a YYYY-MM-DD date: ${date}")
  endif()
  fenwrack_days_since_epoch(days ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
  math(EXPR seconds "${days} * 86400")
  # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${seconds})
  string(TIMESTAMP formatted "${format}" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  set(${out} "${formatted}" PARENT_SCOPE)
endfunction()

# Reads the release headings of NEWS.md, "## VERSION (YYYY-MM-DD)": sets
# fenwrack_releases (versions, newest first) and fenwrack_release_date_V for
# each version V.
function(fenwrack_read_news news)
  file(READ "${news}" text)
  string(REGEX MATCHALL "\n## [0-9][0-9.]* \\([0-9-]+\\)" headings "\n${text}")
  if(NOT headings)
    message(FATAL_ERROR "${news} names no release")
  endif()
  set(releases "")
  foreach(heading IN LISTS headings)
    string(REGEX MATCH "## ([0-9.]+) \\(([0-9-]+)\\)" ignored "${heading}")
    list(APPEND releases ${CMAKE_MATCH_1})
    set(fenwrack_release_date_${CMAKE_MATCH_1} ${CMAKE_MATCH_2} PARENT_SCOPE)
  endforeach()
  set(fenwrack_releases ${releases} PARENT_SCOPE)
endfunction()

# Writes a Debian changelog for a native package from NEWS.md: each item
# "- text", with its indented continuation lines, becomes "  * text".  The
# text is handled as one string, never as a list, so that a ';' in it stays.
function(fenwrack_write_debian_changelog out news package maintainer)
  file(READ "${news}" text)
  string(FIND "${text}" "\n## " start)
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${text}" ${start} -1 rest)
  set(changelog "")
  foreach(version IN LISTS fenwrack_releases)
    string(FIND "${rest}" "\n## " next)
    if(next EQUAL -1)
      set(entry "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${next} entry)
      math(EXPR next "${next} + 1")
      string(SUBSTRING "${rest}" ${next} -1 rest)
    endif()
    string(FIND "${entry}" "\n" body_start)
    string(SUBSTRING "${entry}" ${body_start} -1 body)
    string(REGEX REPLACE "\n  +" "\n    " body "${body}")
    string(REGEX REPLACE "\n- " "\n  * " body "${body}")
    string(STRIP "${body}" body)
    fenwrack_format_date(date ${fenwrack_release_date_${version}} "%a, %d %b %Y 00:00:00 +0000")
    string(APPEND changelog "${package} (${version}) unstable; urgency=medium\n\n  ${body}\n\n"
                            " -- ${maintainer}  ${date}\n\n")
  endforeach()
  string(REGEX REPLACE "\n\n$" "\n" changelog "${changelog}")
  file(WRITE "${out}" "${changelog}")
endfunction()

# Writes a machine-readable Debian copyright file from the licence text.
function(fenwrack_write_debian_copyright out package copyright licence_file)
  file(STRINGS "${licence_file}" lines)
  # The grant and the disclaimer: everything after the copyright line.
  set(body "")
  set(in_body FALSE)
  foreach(line IN LISTS lines)
    if(in_body)
      if(line STREQUAL "")
        string(APPEND body " .\n")
      else()
        string(APPEND body " ${line}\n")
      endif()
    elseif(line MATCHES "^Copyright")
      set(in_body TRUE)
    endif()
  endforeach()
  string(REGEX REPLACE "^ \\.\n" "" body "${body}")
  file(WRITE "${out}"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${package}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${copyright}\n"
    "License: Expat\n"
    "${body}")
endfunction()
