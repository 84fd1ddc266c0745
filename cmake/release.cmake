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

# Reads NEWS.md: sets fenwrack_releases (versions, newest first) and, for each
# version V, fenwrack_release_date_V and fenwrack_release_items_V (one list
# element per item, continuation lines joined with a newline).
function(fenwrack_read_news news)
  file(STRINGS "${news}" lines)
  set(releases "")
  set(version "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9][0-9.]*) \\(([0-9-]+)\\)$")
      set(version ${CMAKE_MATCH_1})
      list(APPEND releases ${version})
      set(date_${version} ${CMAKE_MATCH_2})
      set(items_${version} "")
    elseif(version AND line MATCHES "^- (.*)$")
      list(APPEND items_${version} "${CMAKE_MATCH_1}")
    elseif(version AND line MATCHES "^  +(.*)$")
      list(POP_BACK items_${version} item)
      list(APPEND items_${version} "${item}\n${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT releases)
    message(FATAL_ERROR "${news} names no release")
  endif()
  set(fenwrack_releases ${releases} PARENT_SCOPE)
  foreach(v IN LISTS releases)
    set(fenwrack_release_date_${v} ${date_${v}} PARENT_SCOPE)
    set(fenwrack_release_items_${v} "${items_${v}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Writes a Debian changelog for a native package from NEWS.md.
function(fenwrack_write_debian_changelog out package maintainer)
  set(text "")
  foreach(v IN LISTS fenwrack_releases)
    fenwrack_format_date(date ${fenwrack_release_date_${v}} "%a, %d %b %Y 00:00:00 +0000")
    string(APPEND text "${package} (${v}) unstable; urgency=medium\n\n")
    foreach(item IN LISTS fenwrack_release_items_${v})
      string(REPLACE "\n" "\n    " item "${item}")
      string(APPEND text "  * ${item}\n")
    endforeach()
    string(APPEND text "\n -- ${maintainer}  ${date}\n\n")
  endforeach()
  string(REGEX REPLACE "\n\n$" "\n" text "${text}")
  file(WRITE "${out}" "${text}")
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
