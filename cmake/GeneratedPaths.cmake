# Paths that a build knows only once it is configured (its own folders, the programs it found,
# the files of its targets) reach the code through a source written into the build tree, never
# through compile definitions: ccache makes the paths of the tree relative in a compile command's
# options but not inside a definition's value, so one such definition would make every file that
# sees it miss the cache in each new clone. With them in one generated source per need, only that
# small file is compiled again.

# tallowick_add_paths(TARGET HEADER NAMESPACE NAME VALUE [NAME VALUE...])
# Writes <TARGET>Paths.cpp into the current build folder, defining each NAME (declared
# `extern const char NAME[]` by HEADER, in NAMESPACE) as the text VALUE, which may hold generator
# expressions such as $<TARGET_FILE:...>, and adds it to TARGET's sources. The file is rewritten
# only when a value changes.
function(tallowick_add_paths target header namespace)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "tallowick_add_paths(${target}): NAME VALUE pairs expected")
  endif()
  set(content "// Written by the build (cmake/GeneratedPaths.cmake); do not edit.\n")
  string(APPEND content "#include \"${header}\"\n\nnamespace ${namespace} {\n\n")
  while(pairs)
    list(POP_FRONT pairs name value)
    # A raw literal: the value is taken as it is, quotes and backslashes included.
    string(APPEND content "const char ${name}[] = R\"path(${value})path\";\n")
  endwhile()
  string(APPEND content "\n} // namespace ${namespace}\n")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}Paths.cpp")
  file(GENERATE OUTPUT "${output}" CONTENT "${content}")
  target_sources(${target} PRIVATE "${output}")
endfunction()
