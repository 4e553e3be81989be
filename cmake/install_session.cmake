# Installs the X session's desktop entry, run by `cmake --install`: its Exec names the pallwickd
# of the prefix being installed to (the template adds `--session`). PALLWICK_SESSION_TEMPLATE and
# PALLWICK_SESSION_WORK come from the install code before it.
set(daemon "${CMAKE_INSTALL_PREFIX}/bin/pallwickd")

# A string value escapes backslashes and control characters.
function(desktop_value text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Exec's one argument is quoted, with the characters special inside quotes escaped, and % doubled.
set(argument "${daemon}")
foreach(special "\\" "\"" "`" "$")
  string(REPLACE "${special}" "\\${special}" argument "${argument}")
endforeach()
string(REPLACE "%" "%%" argument "${argument}")
desktop_value("\"${argument}\"" PALLWICK_EXEC)
desktop_value("${daemon}" PALLWICK_TRY_EXEC)

configure_file("${PALLWICK_SESSION_TEMPLATE}" "${PALLWICK_SESSION_WORK}/session/pallwick.desktop"
  @ONLY)
file(INSTALL "${PALLWICK_SESSION_WORK}/session/pallwick.desktop"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/share/xsessions")
