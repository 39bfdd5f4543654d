.PHONY: quickstart test build setup bench
quickstart:
	bash scripts/quickstart.sh
test:
	bash scripts/test.sh
build: setup
	bash scripts/build.sh
setup:
	bash scripts/setup.sh
bench: setup
	.venv/bin/pip install -q --no-build-isolation --no-deps .
	.venv/bin/python bench/compare.py
