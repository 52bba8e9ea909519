# tarnly_page_table(<output .cpp>): the page build (or the placeholder page when the
# page's sources are not there) as a compiled-in table of brotli-compressed files.
# Every shell serves the same table.
function(tarnly_page_table page_table)
  set(page_dir ${PROJECT_SOURCE_DIR}/page)
  set(embed_page ${PROJECT_SOURCE_DIR}/src/page_files/embed_page.py)
  # Re-configure when the page's entry document appears or goes.
  file(GLOB page_entry CONFIGURE_DEPENDS ${page_dir}/index.html ${page_dir}/package.json)
  if(EXISTS ${page_dir}/package.json AND EXISTS ${page_dir}/index.html)
    find_program(NPM npm REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
         ${page_dir}/src/* ${page_dir}/i18n/* ${page_dir}/styles/* ${page_dir}/public/*)
    set(page_dist ${CMAKE_CURRENT_BINARY_DIR}/page-dist)
    # Where the system's Node is too old for the page's tools, scripts/setup.sh installs a
    # private one there; it comes first on the page build's PATH (a missing folder is skipped).
    set(private_node ${PROJECT_SOURCE_DIR}/.cache/node/node_modules/.bin)
    # Built into our own folder, so the page's own page/dist is never disturbed.
    add_custom_command(
      OUTPUT ${page_table}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${page_dist}
      COMMAND ${CMAKE_COMMAND} -E env --modify PATH=path_list_prepend:${private_node}
              ${NPM} run --silent build -- --outDir ${page_dist} --emptyOutDir --logLevel warn
      COMMAND Python3::Interpreter ${embed_page} ${page_dist} ${page_table}
      WORKING_DIRECTORY ${page_dir}
      DEPENDS ${page_sources} ${page_dir}/index.html ${page_dir}/package.json ${page_dir}/package-lock.json
              ${page_dir}/vite.config.ts ${embed_page}
      COMMENT "Building the page and compressing it into the program"
      VERBATIM)
  else()
    set(placeholder ${PROJECT_SOURCE_DIR}/src/page_files/placeholder_page)
    file(GLOB_RECURSE placeholder_files CONFIGURE_DEPENDS ${placeholder}/*)
    add_custom_command(
      OUTPUT ${page_table}
      COMMAND Python3::Interpreter ${embed_page} ${placeholder} ${page_table}
      DEPENDS ${placeholder_files} ${embed_page}
      COMMENT "Compressing the placeholder page into the program"
      VERBATIM)
  endif()
endfunction()
