# Debian's wx-config knows the exact flags of the installed build; FindwxWidgets
# keeps only one component set per project, but the core must link wxBase and
# wxXML alone while the viewer needs the GUI libraries as well.
find_program(WX_CONFIG_EXECUTABLE NAMES wx-config wx-config-gtk3 REQUIRED)

function(ldf_wx_target name libs)
  execute_process(COMMAND ${WX_CONFIG_EXECUTABLE} --cxxflags ${libs}
                  OUTPUT_VARIABLE cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG_EXECUTABLE} --libs ${libs}
                  OUTPUT_VARIABLE ldflags OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(cxxflags UNIX_COMMAND "${cxxflags}")
  separate_arguments(ldflags UNIX_COMMAND "${ldflags}")
  set(defs "")
  set(incs "")
  set(opts "")
  foreach(f IN LISTS cxxflags)
    if(f MATCHES "^-D(.*)")
      list(APPEND defs "${CMAKE_MATCH_1}")
    elseif(f MATCHES "^-I(.*)")
      list(APPEND incs "${CMAKE_MATCH_1}")
    else()
      list(APPEND opts "${f}")
    endif()
  endforeach()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_compile_definitions(${name} INTERFACE ${defs})
  # System includes keep the toolkit's own warnings out of ours.
  target_include_directories(${name} SYSTEM INTERFACE ${incs})
  target_compile_options(${name} INTERFACE ${opts})
  target_link_libraries(${name} INTERFACE ${ldflags})
endfunction()

ldf_wx_target(wx_base "base,xml")
ldf_wx_target(wx_gui "core,base,xml,net")
