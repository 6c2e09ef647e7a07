# Test target: writes the argument words it received, as a JSON list, to $QUORVEL_E2E_ARGV_OUT.
import json
import os
import sys

path = os.environ["QUORVEL_E2E_ARGV_OUT"]
with open(path + ".tmp", "w") as out:
    json.dump(sys.argv[1:], out)
os.replace(path + ".tmp", path)
