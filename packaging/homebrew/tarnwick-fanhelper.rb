# Homebrew formula: builds the release tarball (a `git archive` of the
# release tag, its top folder tarnwick-fanhelper-<version>/) with CMake. Put
# it in a tap of your own (README.md, "Installing"). The macOS workflow builds
# and tests it against a tarball of the commit under test, in place of the
# url and sha256 below, which a release sets to where its tarball is published.
class TarnwickFanhelper < Formula
  desc "Privileged fan-control helper and launch daemon for Macs"
  homepage "https://releases.tarnwick.invalid/tarnwick-fanhelper/"
  url "https://releases.tarnwick.invalid/tarnwick-fanhelper/tarnwick-fanhelper-1.0.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"

  depends_on "cmake" => :build
  depends_on "nlohmann-json" => :build
  depends_on macos: :sonoma
  depends_on :macos

  def install
    # A release: the simulator stays out (the macOS default), and neither the
    # test suite nor the benchmarks are built.
    system "cmake", "-S", ".", "-B", "build",
           "-DFANHELPER_TESTS=OFF", "-DFANHELPER_BENCH=OFF", *std_cmake_args
    system "cmake", "--build", "build"
    # The program, its manual page, the README and guides, the example client
    # (as source) and the example machines.
    system "cmake", "--install", "build", "--strip"
  end

  def caveats
    <<~EOS
      The launch daemon a companion app talks to is not installed by brew.
      Install it for yourself with:
        sudo #{opt_bin}/tarnwick-fanhelper --install-daemon --allowed-uid "$(id -u)"
      Before `brew uninstall`, remove it with:
        sudo #{opt_bin}/tarnwick-fanhelper --uninstall-daemon
    EOS
  end

  test do
    assert_equal "tarnwick-fanhelper #{version}\n", shell_output("#{bin}/tarnwick-fanhelper --version")
  end
end
