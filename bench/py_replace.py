# The script a user would write around bytes.replace: read it all, replace, write it back.
import sys

path, find, repl = sys.argv[1], bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])
with open(path, "rb") as f:
    data = f.read()
with open(path, "wb") as f:
    f.write(data.replace(find, repl))
