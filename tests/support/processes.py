"""What /proc says about a test's processes: children, the whole tree, names, liveness."""
import os


def children(pid):
    """The direct children of every thread of `pid` (a thread may be the parent)."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return found


def descendants(pid):
    """Every process below `pid`, not `pid` itself."""
    found, queue = [], children(pid)
    while queue:
        current = queue.pop()
        found.append(current)
        queue += children(current)
    return found


def command_name(pid):
    """The kernel's name for `pid` (15 characters at most), or "" once it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def children_named(pid, name):
    return [p for p in children(pid) if command_name(p) == name]


def alive(pid):
    """False once `pid` has ended, even while it waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def has_connected_unix_socket(pid):
    """True once `pid` holds a connected Unix socket: for an X client, its connection is
    then queued at the server, ahead of any client that connects after this returns."""
    try:
        inodes = {os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}
    except OSError:
        return False
    with open("/proc/net/unix") as table:
        next(table)
        for line in table:
            fields = line.split()
            # St 03 is SS_CONNECTED.
            if fields[5] == "03" and f"socket:[{fields[6]}]" in inodes:
                return True
    return False
