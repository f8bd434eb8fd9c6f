"""`python -m vorn_engine`: the `vorn` command."""

import sys

from ._cli import main

sys.exit(main())
