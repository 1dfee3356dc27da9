# The program's layers, built as the engine's are (engine/CMakeLists.txt): each layer is a static library
# whose include folder holds nothing but a link to its own source folder, and which links the layers below
# it PRIVATE, so that an include running upward does not resolve and the build fails:
#
#   platform (encoding, common, storage, registry, win, soui, player, pdf) -> share -> app/account
#     -> app/ui/controls -> app/ui/dialogs -> the features (app/recovery and app/preview -> app/scan,
#     app/online; none of them another besides) -> app/shell -> Corvane
#
# app/account (the account component) needs nothing of the user interface: the controls and dialogs do
# not link it; the online services and the shell do.
#
# platform/officepreview (the Office preview program and its pipe protocol) stands on share, beside the
# controls: the preview and the shell may include it.
#
# Only app/scan links the engine (libBelkor.so); the recovery below it reads the scan through an
# interface of its own that app/scan implements. The plug-in host libQuenlet.so links encoding and
# common and compiles nothing of app/ or engine/.
# tests/app/shell/include_layers_test.py checks the files the
# compiler read for each unit against this order.
#
# corvane_layer(TARGET NAME [BELOW layers...]): gives TARGET, a library made in the current folder, an
# include folder in which NAME, the path its headers are included by ("win", "app/ui/controls"), links
# to the current source folder, and links the layers BELOW it PRIVATE. NAME "." makes the current
# source folder itself the include folder, for a folder that holds one layer and nothing else (share,
# the shell), whose headers are included by their paths inside it.
function(corvane_layer target name)
  cmake_parse_arguments(L "" "" "BELOW" ${ARGN})
  if(name STREQUAL ".")
    set(root ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    set(root ${CMAKE_BINARY_DIR}/layers/${target})
    get_filename_component(parent ${root}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
  if(L_BELOW)
    target_link_libraries(${target} PRIVATE ${L_BELOW})
  endif()
endfunction()
