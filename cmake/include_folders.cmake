# quillora_include_folder(<target> <PUBLIC|PRIVATE> <folder>)
#
# Makes the headers of src/<folder> reachable from <target> as
# "#include "<folder>/name.h"", and no other folder of src. Each folder gets
# its own include root in the build tree holding one symbolic link to the
# source folder, so a target sees only the folders of the libraries it links
# (PUBLIC passes the root on to them) and an include of a library that is not
# linked fails to compile.
function(quillora_include_folder target visibility folder)
    string(REPLACE "/" "_" root_name "${folder}")
    set(root "${PROJECT_BINARY_DIR}/include/${root_name}")
    set(link "${root}/${folder}")
    get_filename_component(link_parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${link_parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${link}" SYMBOLIC)
    target_include_directories(${target} ${visibility} "${root}")
endfunction()
