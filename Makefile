# The two commands a newcomer needs:
#   make run    builds everything (installing what is missing) and starts the program under Wine
#   make test   runs every test
# and a few more:
#   make        builds dist/mirovela.exe and the native tree
#   make bench  prints the figures (size, start-up, bridge) with their baselines
#   make deb    builds the Debian package of the Linux program into dist/
#   make release  dist/mirovela.exe, dist/Mirovela-<version>-x64.msi, dist/SHA256SUMS and the
#                 winget manifests in dist/winget/ (signed when given a certificate)
.PHONY: all build run test bench deb release clean
all: build
build:
	scripts/build.sh
run:
	scripts/build.sh run
	scripts/run.sh
test:
	scripts/test.sh
bench:
	scripts/build.sh test
	scripts/bench.sh
deb: build
	packaging/linux/make-deb.sh build/native dist
release:
	scripts/release.sh
clean:
	rm -rf build dist
