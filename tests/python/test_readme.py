"""The README is the user's manual: its Python samples must run as written, top to bottom in one fresh
interpreter, so that the manual cannot drift from the code."""
import re
import subprocess
import sys
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def python_samples():
    return re.findall(r"^```python\n(.*?)^```", README.read_text(encoding="utf-8"), re.S | re.M)


def test_readme_python_samples_run_in_order_in_one_interpreter(tmp_path):
    samples = python_samples()
    assert samples, "the README holds no python sample"
    script = tmp_path / "readme_samples.py"
    script.write_text("\n".join(samples), encoding="utf-8")
    # A factor failing for every instrument warns; a sample must not do so unless it catches the warning.
    result = subprocess.run([sys.executable, "-W", "error::RuntimeWarning", str(script)], cwd=tmp_path,
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
