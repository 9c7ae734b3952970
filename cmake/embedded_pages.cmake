# corvamote_embed_pages(TARGET name OUTPUT FILE.cpp FUNCTION ns::name PAGES_DIR DIR FILES f...
#                       [HASH_SCRIPTS s...])
# generates a source whose function returns the Brotli-compressed files of DIR
# as an EmbeddedFiles record, with the hash sources of the injected scripts.
# TARGET names a target that generates it, for targets of other folders to
# depend on.
function(corvamote_embed_pages)
  cmake_parse_arguments(ARG "" "TARGET;OUTPUT;FUNCTION;PAGES_DIR" "FILES;HASH_SCRIPTS" ${ARGN})
  set(inputs)
  foreach(file IN LISTS ARG_FILES)
    list(APPEND inputs ${ARG_PAGES_DIR}/${file})
  endforeach()
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND embed_files record ${ARG_OUTPUT} ${ARG_FUNCTION} ${ARG_PAGES_DIR} --files ${ARG_FILES}
            --hash-scripts ${ARG_HASH_SCRIPTS}
    DEPENDS embed_files ${inputs} ${ARG_HASH_SCRIPTS}
    COMMENT "Embedding the pages of ${ARG_PAGES_DIR}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} DEPENDS ${ARG_OUTPUT})
endfunction()

# corvamote_embed_text(TARGET name OUTPUT FILE.cpp FUNCTION ns::name FILE path)
# generates a source whose function returns the file's text as a std::string_view.
function(corvamote_embed_text)
  cmake_parse_arguments(ARG "" "TARGET;OUTPUT;FUNCTION;FILE" "" ${ARGN})
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND embed_files text ${ARG_OUTPUT} ${ARG_FUNCTION} ${ARG_FILE}
    DEPENDS embed_files ${ARG_FILE}
    VERBATIM)
  add_custom_target(${ARG_TARGET} DEPENDS ${ARG_OUTPUT})
endfunction()

# The seven page files of the application.
set(CORVAMOTE_PAGE_FILES index.html app.js i18n.js icon.png hud.html hud.js styles.css)
# The script the window shell injects into every page.
set(CORVAMOTE_PAGE_API_SCRIPT ${PROJECT_SOURCE_DIR}/src/platform/gtk/page_api.js)
