# The install step: the desktop program goes where the bridge's launcher
# looks for it (platform/AppLocator): the folder named on the first line of
# one machine-wide file, here written by the install step itself.
set(PLOM_INSTALL_FOLDER "/opt/PLOM INC/PLOM" CACHE PATH "Where the desktop program is installed")
set(PLOM_INSTALL_PATH_FILE "/etc/plom/install-path" CACHE FILEPATH "The file naming the install folder")

install(PROGRAMS $<TARGET_FILE:PLOM_Standalone> $<TARGET_FILE:plom_webview_helper>
        DESTINATION "${PLOM_INSTALL_FOLDER}")
install(CODE "file(WRITE \"\$ENV{DESTDIR}${PLOM_INSTALL_PATH_FILE}\" \"${PLOM_INSTALL_FOLDER}\\n\")")
