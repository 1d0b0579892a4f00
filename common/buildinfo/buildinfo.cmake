# Writes the build's commit identifier and build time into OUT. The file is rewritten only
# when the commit changes, so an unchanged tree does not relink on every build.
execute_process(COMMAND git -C ${SRC} rev-parse --short=12 HEAD
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR commit STREQUAL "")
  set(commit "unknown")
endif()
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  string(FIND "${old}" "kCommit[] = \"${commit}\"" found)
  if(NOT found EQUAL -1)
    return()
  endif()
endif()
execute_process(COMMAND env LC_ALL=C TZ=UTC date OUTPUT_VARIABLE when OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE ${OUT} "// Generated at build time: the commit and the time of the build.\n"
  "#include \"buildinfo/buildinfo.h\"\n"
  "const char zel::buildinfo::kCommit[] = \"${commit}\";\n"
  "const char zel::buildinfo::kTime[] = \"${when}\";\n")
