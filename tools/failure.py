"""How the scripts beside the program end on a file they cannot read or
write: one line naming the script, the file and the reason, and status 1,
instead of a traceback."""
import os
import sys


def run(main):
    try:
        main()
    except OSError as e:
        what = f"{e.filename}: {e.strerror}" if e.filename else str(e)
        sys.exit(f"{os.path.basename(sys.argv[0])}: {what}")
