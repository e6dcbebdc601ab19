# cpack -G DEB: three packages. `pt` is the front end, its links and its
# manual; `pt-standin` is the stand-in at a private path, which its
# maintainer scripts link into the library's directory where that is free;
# `pt-prometheus` is the rules and examples for a Prometheus server, and
# neither holds nor pulls in a library.
# Build them from an optimised tree; cpack strips what it packages.
set(CPACK_PACKAGE_NAME pt)
set(CPACK_PACKAGE_VENDOR "The pt developers")
set(CPACK_PACKAGE_CONTACT "pt developers <pt-devel@lists.pt-tool.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool tool-package standin-package prometheus-package)
# The pt package is the tool and what only a package carries.
set(CPACK_COMPONENT_TOOL_GROUP tool)
set(CPACK_COMPONENT_TOOL-PACKAGE_GROUP tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME pt)
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS pt-standin)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "commands of the performance tool, for root
pt offers the eleven operations of the performance library libpt.so.1.0
as shell commands, among them fpBTrace, fpETrace, fpSample and
fpShowPerformance. One executable, started under the command's name,
lets only root through, checks the command's one optional numeric
argument and calls the library function of the same name.

The commands need libpt.so.1.0 in /malvo/lib, which no Debian package
provides; without it every command fails at start-up. The recommended
pt-standin package is a stand-in for machines without the real library.")

set(CPACK_DEBIAN_STANDIN-PACKAGE_PACKAGE_NAME pt-standin)
# The demangler is libstdc++'s, opened when symbols are shown; without
# it they are shown as the symbol table has them.
set(CPACK_DEBIAN_STANDIN-PACKAGE_PACKAGE_RECOMMENDS libstdc++6)
set(CPACK_DEBIAN_STANDIN-PACKAGE_DESCRIPTION "stand-in performance library for the pt commands
A small measurement recorder with the interface of the performance
library libpt.so.1.0, for machines where the real library is not
installed: fpBTrace and fpETrace time measurements on the monotonic
clock, fpSample runs a fixed CPU workload, and fpShowPerformance prints
the figures.

The library is installed at a private path and linked into /malvo/lib
only where no libpt.so.1.0 is there yet. A real library is never
replaced, and removing this package takes away only its own link.")

set(CPACK_DEBIAN_PROMETHEUS-PACKAGE_PACKAGE_NAME pt-prometheus)
set(CPACK_DEBIAN_PROMETHEUS-PACKAGE_PACKAGE_ARCHITECTURE all)
# Plain text: nothing of libc's, nor of pt's, whose packages load the library.
set(CPACK_DEBIAN_PROMETHEUS-PACKAGE_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_PROMETHEUS-PACKAGE_PACKAGE_SUGGESTS "prometheus, prometheus-alertmanager")
set(CPACK_DEBIAN_PROMETHEUS-PACKAGE_DESCRIPTION "Prometheus rules for the pt commands' measurements
Recording and alerting rules for a fleet of hosts whose pt commands write
pt.prom for node_exporter's textfile collector: each measurement's
quantiles and rate over all hosts, and alerts when a measurement regresses
against the same hour a day earlier or a host's textfile cannot be read.
Rules for one server, and for shards with a global server, with their
promtool tests and example configurations of the servers and of
Alertmanager.

The files are installed in /usr/share/pt/prometheus, for the server's
rule_files; no configuration is changed. The package holds no library
and needs none, so it suits a Prometheus server without the commands.")
# The rules were examples of pt-standin's, under its documentation.
set(CPACK_DEBIAN_STANDIN-PACKAGE_PACKAGE_SUGGESTS pt-prometheus)

set(standin ${CPACK_PACKAGING_INSTALL_PREFIX}/${PT_STANDIN_PRIVATE_DIR}/libpt.so.1.0)
foreach(script postinst postrm)
  configure_file(standin/${script}.in ${CMAKE_BINARY_DIR}/standin-package/${script} @ONLY)
endforeach()
set(CPACK_DEBIAN_STANDIN-PACKAGE_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/standin-package/postinst ${CMAKE_BINARY_DIR}/standin-package/postrm)

# CPack counts a symbolic link as a copy of its target, and stamps files
# with the time it packs: the post-build step writes Installed-Size as
# dpkg-gencontrol counts it, and the source's date on every entry.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/strip_comment.cmake)
set(CPACK_PT_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/installed_size.cmake)
set(CPACK_PT_SOURCE_DIR ${CMAKE_SOURCE_DIR})
include(CPack)
