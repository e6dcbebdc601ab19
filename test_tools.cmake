# What the tests need from the system, looked up when they are built.
# Each look-up names the Debian package it comes in; configure stops for
# a missing required one and says what an optional one's absence leaves
# out. Every package named is listed, one to a line, in the build tree's
# test-packages.txt, which CI holds against the README's test command.
set(PT_TEST_PACKAGES "")

# Stops configure unless `found`, naming `package` and the way out.
macro(pt_test_requires found what package)
  list(APPEND PT_TEST_PACKAGES ${package})
  if(NOT ${found})
    message(FATAL_ERROR "The tests need ${what}: install the Debian package ${package}, "
      "or configure with -DBUILD_TESTING=OFF to build pt and the stand-in alone")
  endif()
endmacro()

# Says what goes without `what` unless `found`.
macro(pt_test_uses found what packages without)
  list(APPEND PT_TEST_PACKAGES ${packages})
  if(NOT ${found})
    list(LENGTH packages count)
    string(REPLACE ";" " " names "${packages}")
    if(count EQUAL 1)
      message(STATUS "Without ${what} (Debian package ${names}): ${without}")
    else()
      message(STATUS "Without ${what} (Debian packages ${names}): ${without}")
    endif()
  endif()
endmacro()

find_package(GTest)
pt_test_requires(GTest_FOUND GoogleTest libgtest-dev)
find_program(PT_GROFF groff)
pt_test_requires(PT_GROFF "groff, which renders the manual" groff-base)

find_program(PT_VALGRIND valgrind)
pt_test_uses(PT_VALGRIND valgrind valgrind "the benchmarks (bench/) are left out")
# The tests call these by their paths in Debian, not through PATH.
set(PT_PYTHON /usr/bin/python3)
if(EXISTS ${PT_PYTHON})
  set(PT_HAS_PYTHON ON)
  execute_process(COMMAND ${PT_PYTHON} -c "import numpy, scipy"
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(NOT failed)
    set(PT_HAS_NUMPY ON)
  endif()
  execute_process(COMMAND ${PT_PYTHON} -c "import yaml"
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(NOT failed)
    set(PT_HAS_YAML ON)
  endif()
  execute_process(COMMAND ${PT_PYTHON} -c "import html5lib"
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(NOT failed)
    set(PT_HAS_HTML5LIB ON)
  endif()
endif()
pt_test_uses(PT_HAS_PYTHON ${PT_PYTHON} python3
  "the output is not read back by Python: those tests skip, and prometheus_fleet cannot start")
pt_test_uses(PT_HAS_NUMPY "NumPy and SciPy for ${PT_PYTHON}" "python3-numpy;python3-scipy"
  "the comparison's figures are not checked against SciPy: those tests skip")
pt_test_uses(PT_HAS_YAML "YAML for ${PT_PYTHON}" python3-yaml
  "prometheus_shards, prometheus_alerts and prometheus_alert_decision skip")
foreach(tool promtool prometheus prometheus-node-exporter prometheus-alertmanager curl tmux)
  set(PT_HAS_${tool} OFF)
  if(EXISTS /usr/bin/${tool})
    set(PT_HAS_${tool} ON)
  endif()
endforeach()
pt_test_uses(PT_HAS_promtool /usr/bin/promtool prometheus
  "neither pt.prom nor the fleet's rules are checked by promtool: those tests skip")
pt_test_uses(PT_HAS_prometheus /usr/bin/prometheus prometheus
  "no live Prometheus scrapes a fleet: prometheus_fleet skips")
pt_test_uses(PT_HAS_prometheus-node-exporter /usr/bin/prometheus-node-exporter
  prometheus-node-exporter "no node_exporter serves pt.prom: those tests skip")
pt_test_uses(PT_HAS_prometheus-alertmanager /usr/bin/prometheus-alertmanager prometheus-alertmanager
  "no alert is sent through an Alertmanager: prometheus_alerts skips")
pt_test_uses(PT_HAS_curl /usr/bin/curl curl "nothing scrapes node_exporter: those tests skip")
pt_test_uses(PT_HAS_tmux /usr/bin/tmux tmux
  "the comparison's picture is not read from a real terminal: those tests skip")
# Markdown is read back by cmark-gfm, GitHub's own parser of pipe tables.
set(PT_HAS_cmark-gfm OFF)
if(EXISTS /usr/bin/cmark-gfm)
  set(PT_HAS_cmark-gfm ON)
endif()
pt_test_uses(PT_HAS_cmark-gfm /usr/bin/cmark-gfm cmark-gfm
  "PT_FORMAT=markdown is not rendered by a Markdown parser: that check skips")

pt_test_uses(PT_HAS_HTML5LIB "html5lib for ${PT_PYTHON}" python3-html5lib
  "PT_FORMAT=html is not parsed strictly: those tests skip")
# The HTML page is loaded and measured in a real browser.
set(PT_HAS_chromium OFF)
if(EXISTS /usr/bin/chromium)
  set(PT_HAS_chromium ON)
endif()
pt_test_uses(PT_HAS_chromium /usr/bin/chromium chromium
  "PT_FORMAT=html is not loaded in a browser: those tests skip")

# The operator's guide's configurations are checked by the tools that read them.
foreach(tool systemd-analyze visudo)
  set(PT_HAS_${tool} OFF)
  if(EXISTS /usr/bin/${tool} OR EXISTS /usr/sbin/${tool})
    set(PT_HAS_${tool} ON)
  endif()
endforeach()
pt_test_uses(PT_HAS_systemd-analyze systemd-analyze systemd
  "doc/prometheus.md's systemd unit is not checked: doc_prometheus_systemd-analyze skips")
pt_test_uses(PT_HAS_visudo visudo sudo
  "doc/prometheus.md's sudoers blocks are not checked: doc_prometheus_visudo skips")

list(REMOVE_DUPLICATES PT_TEST_PACKAGES)
list(JOIN PT_TEST_PACKAGES "\n" listed)
file(WRITE ${CMAKE_BINARY_DIR}/test-packages.txt "${listed}\n")
