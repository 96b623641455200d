# Warnings are errors in our own code. Generated gSOAP sources get no
# warning flags (see zel_gsoap_generate).
function(zel_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
