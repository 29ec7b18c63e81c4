import sys

from hashwick_cli import main

sys.exit(main())
