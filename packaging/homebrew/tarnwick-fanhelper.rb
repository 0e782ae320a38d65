# Homebrew formula template. `scripts/release TAG` makes the release tarball
# (a `git archive` of the tag, its top folder tarnwick-fanhelper-<version>/),
# its checksum, and a copy of this file with the url and sha256 below set to
# that tarball; publish the tarball and put that copy in a tap
# (README.md, "Installing"). The checksum here is a placeholder, so this file
# as it stands fails `brew install`. The macOS workflow builds and tests the
# copy scripts/release makes for the commit under test.
class TarnwickFanhelper < Formula
  desc "Privileged fan-control helper and launch daemon for Macs"
  homepage "https://releases.tarnwick.invalid/tarnwick-fanhelper/"
  url "https://releases.tarnwick.invalid/tarnwick-fanhelper/tarnwick-fanhelper-1.0.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"
  license "MIT"

  depends_on "cmake" => :build
  depends_on "nlohmann-json" => :build
  depends_on macos: :sonoma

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
      launchd runs a copy in /Library/PrivilegedHelperTools, which `brew upgrade`
      leaves at the old version: after each upgrade, run that command again.
      Before `brew uninstall`, remove the daemon with:
        sudo #{opt_bin}/tarnwick-fanhelper --uninstall-daemon
    EOS
  end

  test do
    assert_equal "tarnwick-fanhelper #{version}\n", shell_output("#{bin}/tarnwick-fanhelper --version")

    # The launchd job the install would write, as launchd reads it.
    plist = testpath/"daemon.plist"
    plist.write shell_output("#{bin}/tarnwick-fanhelper --print-daemon-plist --allowed-uid 501")
    system "plutil", "-lint", plist
    {
      "Label"              => "com.tarnwick.fanhelper",
      "ProgramArguments.0" => "/Library/PrivilegedHelperTools/com.tarnwick.fanhelper",
      "ProgramArguments.1" => "--daemon",
      "ProgramArguments.4" => "--allowed-uid",
      "ProgramArguments.5" => "501",
    }.each do |key, value|
      assert_equal value, shell_output("plutil -extract #{key} raw -o - #{plist}").chomp
    end

    # The codecs' self-test, which opens the SMC first (reading needs no
    # root). A virtual machine, as a CI runner is, has none and says so.
    selftest = shell_output("#{bin}/tarnwick-fanhelper selftest", nil)
    if $CHILD_STATUS.exitstatus == 3
      assert_match(/\AERROR smc_unavailable\b/, selftest)
    else
      assert_equal 0, $CHILD_STATUS.exitstatus
      assert_match(/\AOK codec_selftest passed=\d+ failed=0\n\z/, selftest)
    end
  end
end
