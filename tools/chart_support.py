"""Whether this Python can draw tools/compare's chart, asked before any
work starts, so that a missing package costs no run and leaves no half."""
import importlib.util

# matplotlib draws; Pillow (python3-pil, which python3-matplotlib brings)
# writes the palette PNG.
MODULES = ("matplotlib", "PIL")
HOW = "the chart needs python3-matplotlib; tools/install-deps.sh chart installs it"


def missing():
    """HOW when a module is missing, else None."""
    return None if all(importlib.util.find_spec(m) for m in MODULES) else HOW
