# Installs the systemd unit of the batch service, configured when it is
# installed: its paths follow the prefix of the install step
# (cmake --install <build> --prefix <dir>), not the one the build was
# configured with. Run by install(CODE) with the variables below set; here
# CMAKE_INSTALL_PREFIX is the install step's.
#
#   ACCLOG_UNIT_TEMPLATE   service/acclog-batch@.service.in
#   ACCLOG_UNIT_WORK_DIR   where the configured unit is written first (below it)
#   ACCLOG_UNIT_DIR        the unit directory, below the prefix or absolute
#   ACCLOG_BINDIR          the programs' directory, below the prefix or absolute
#   ACCLOG_SERVICE_USER, ACCLOG_SERVICE_GROUP
foreach(var ACCLOG_UNIT_TEMPLATE ACCLOG_UNIT_WORK_DIR ACCLOG_UNIT_DIR ACCLOG_BINDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_unit.cmake: ${var} is not set")
  endif()
endforeach()

function(acclog_full_path out path)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()

# The template names the programs' directory as CMAKE_INSTALL_FULL_BINDIR.
acclog_full_path(CMAKE_INSTALL_FULL_BINDIR "${ACCLOG_BINDIR}")
acclog_full_path(unit_dir "${ACCLOG_UNIT_DIR}")
# A directory per destination: installs into two places at once (the tests
# make them) do not write one file.
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(work "${ACCLOG_UNIT_WORK_DIR}/${destination}")
configure_file("${ACCLOG_UNIT_TEMPLATE}" "${work}/acclog-batch@.service" @ONLY)
# file(INSTALL) puts DESTDIR in front and lists the file in the manifest.
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE FILES "${work}/acclog-batch@.service")
