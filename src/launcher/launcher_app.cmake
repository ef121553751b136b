# The Win32 launcher program.
