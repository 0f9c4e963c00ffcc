"""Default applications of the test desktop, found as GIO finds them: a desktop entry in
XDG_DATA_HOME/applications, named the default for its schemes in XDG_CONFIG_HOME/mimeapps.list."""

import os


def install_default_handler(desk, name, script, schemes):
    """Writes `script` (a shell script body) as the program that opens links of `schemes`,
    given the address as its one argument. Returns the script's path."""
    program = os.path.join(desk.root, name)
    with open(program, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(program, 0o755)
    apps = os.path.join(desk.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    types = "".join(f"x-scheme-handler/{s};" for s in schemes)
    with open(os.path.join(apps, f"{name}.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName={name}\nExec={program} %u\nMimeType={types}\n")
    os.makedirs(desk.env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(desk.env["XDG_CONFIG_HOME"], "mimeapps.list"), "a") as f:
        if f.tell() == 0:
            f.write("[Default Applications]\n")
        for s in schemes:
            f.write(f"x-scheme-handler/{s}={name}.desktop\n")
    return program
