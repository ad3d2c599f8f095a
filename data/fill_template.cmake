# cmake -DLISTS=format-lists.cmake -DIN=TEMPLATE -DOUT=FILE [-DNAME=VALUE...] -P fill_template.cmake
# Fills a template's @NAME@ with the registry's format lists (LISTS, made by
# tools/format-lists at build time) and the values given.
include(${LISTS})
configure_file(${IN} ${OUT} @ONLY)
