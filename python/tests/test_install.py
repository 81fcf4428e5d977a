"""The package as installed: by pip from its folder without network access,
and in a prefix's layout, where it finds the libraries on its own."""

import os
import shutil
import subprocess
import sys

import ztv2_nt

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECK = "import ztv2_nt; ztv2_nt.open(); print(ztv2_nt.__file__); print(ztv2_nt.library_path)"


def run_launched(python, environment, cwd):
    command = [os.environ["ZTV_VIRTUAL"], "--", python, "-c", CHECK]
    done = subprocess.run(command, capture_output=True, text=True, env=environment, cwd=cwd,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def bare_environment():
    """The environment without the variables that point at this build."""
    names = ("PYTHONPATH", "ZTV2_NT_LIBRARY", "ZTV2_STREAM_LIBRARY")
    return {k: v for k, v in os.environ.items() if k not in names}


def copy_source(target):
    shutil.copytree(os.path.join(SOURCE, "ztv2_nt"), os.path.join(target, "ztv2_nt"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    for name in ("pyproject.toml", "README.md"):
        shutil.copy(os.path.join(SOURCE, name), target)


def test_pip_installs_offline_from_the_folder(tmp_path):
    copy_source(tmp_path / "source")
    venv = tmp_path / "venv"
    # Debian's pip and numpy come from the system's packages.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip",
                    str(venv)], check=True)
    python = str(venv / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index",
                    str(tmp_path / "source") + os.sep], check=True, capture_output=True)
    environment = bare_environment()
    environment["ZTV2_NT_LIBRARY"] = os.environ["ZTV2_NT_LIBRARY"]
    package, library = run_launched(python, environment, tmp_path)
    assert package.startswith(str(venv)) and library == ztv2_nt.load()


def test_finds_the_libraries_of_its_prefix(tmp_path):
    lib = tmp_path / "lib"
    site = lib / "python3" / "dist-packages"
    site.mkdir(parents=True)
    copy_source(site)
    for variable in ("ZTV2_NT_LIBRARY", "ZTV2_STREAM_LIBRARY"):
        shutil.copy(os.environ[variable], lib)
    environment = bare_environment()
    environment["PYTHONPATH"] = str(site)
    package, library = run_launched(sys.executable, environment, tmp_path)
    assert library == str(lib / "libztv2_nt.so")
