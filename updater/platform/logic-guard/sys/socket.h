#error "the logic reaches the system through updater/platform/ only"
