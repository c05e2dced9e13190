#!/usr/bin/env python3
"""Stands in for systemctl in the tests of the remote access manager, which cannot start real
units. A unit is a file of the folder $VOLMORA_HOME/units holding its active state ("active",
"inactive", ...); a unit without a file is not loaded. Every call is appended to
$VOLMORA_HOME/units/calls.log. A start sets the state written in "<unit>.on-start" (default
"active"); a stop sets "inactive".

    fake_systemctl.py show --property=LoadState --value UNIT
    fake_systemctl.py is-active UNIT
    fake_systemctl.py --no-block start UNIT
    fake_systemctl.py --no-block stop UNIT
"""

import os
import sys

folder = os.path.join(os.environ["VOLMORA_HOME"], "units")
args = [a for a in sys.argv[1:] if a != "--no-block"]
with open(os.path.join(folder, "calls.log"), "a") as log:
    log.write(" ".join(sys.argv[1:]) + "\n")


def path(unit):
    if "/" in unit or unit.startswith("."):
        sys.exit(2)
    return os.path.join(folder, unit)


def state(unit):
    try:
        with open(path(unit)) as f:
            return f.read().strip()
    except FileNotFoundError:
        return None


def set_state(unit, value):
    if state(unit) is None:
        print("Unit %s not found." % unit, file=sys.stderr)
        sys.exit(5)
    with open(path(unit) + ".tmp", "w") as f:
        f.write(value + "\n")
    os.replace(path(unit) + ".tmp", path(unit))


command, unit = args[0], args[-1]
if command == "show" and args[1:3] == ["--property=LoadState", "--value"]:
    print("loaded" if state(unit) is not None else "not-found")
elif command == "is-active":
    current = state(unit) or "inactive"
    print(current)
    sys.exit(0 if current == "active" else 3)
elif command == "start":
    on_start = state(unit + ".on-start")
    set_state(unit, on_start or "active")
elif command == "stop":
    set_state(unit, "inactive")
else:
    sys.exit(1)
