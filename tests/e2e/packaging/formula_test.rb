# Usage: ruby formula_test.rb FORMULA BUILD_DIR STANDINS_DIR
# Runs the Homebrew formula's `test do` block and its caveats against this
# build, with the little of Homebrew's formula API they use: `version` from
# the url as Homebrew reads it, `bin` the build folder, a fresh `testpath`,
# and plutil played by the stand-in. The self-test runs twice: with no SMC
# (as on a virtual Mac) and with a simulated one (as on a real Mac).
require "English"
require "minitest"
require "pathname"
require "tmpdir"

class Formula
  include Minitest::Assertions
  attr_accessor :assertions

  class << self
    attr_reader :test_block, :url_value

    def test(&block)
      @test_block = block
    end

    def url(value)
      @url_value = value
    end

    # desc, homepage, sha256, license, depends_on: nothing to run here.
    def method_missing(*); end

    def respond_to_missing?(*)
      true
    end
  end

  attr_reader :bin, :opt_bin, :testpath, :version

  def initialize(bin, testpath)
    @assertions = 0
    @bin = @opt_bin = Pathname(bin)
    @testpath = Pathname(testpath)
    @version = self.class.url_value[/-(\d[\d.]*)\.tar\.gz\z/, 1]
  end

  def shell_output(cmd, result = 0)
    output = `#{cmd}`
    assert_equal result, $CHILD_STATUS.exitstatus, cmd unless result.nil?
    output
  end

  def system(*args)
    assert Kernel.system(*args.map(&:to_s)), args.join(" ")
  end
end

formula_file, build_dir, standins = ARGV
load formula_file
klass = Object.const_get(:TarnwickFanhelper)
ENV["PATH"] = "#{standins}:#{ENV.fetch("PATH")}"
ENV.delete("TARNWICK_SMC_SIM")
ENV["FANHELPER_STANDIN_PYTHON"] ||= `python3 -c 'import sys; print(sys.executable)'`.chomp

Dir.mktmpdir do |dir|
  [nil, "#{dir}/fans.machine"].each do |machine|
    testpath = Dir.mktmpdir("testpath", dir)
    ENV["TARNWICK_SMC_SIM"] = machine if machine
    formula = klass.new(build_dir, testpath)
    Dir.chdir(testpath) { formula.instance_exec(&klass.test_block) }
    puts "test do passed (#{machine ? "simulated SMC" : "no SMC"}, #{formula.assertions} assertions)"
  end
  caveats = klass.new(build_dir, dir).caveats
  ["sudo #{build_dir}/tarnwick-fanhelper --install-daemon", "brew upgrade", "--uninstall-daemon"].each do |text|
    raise "the caveats do not mention #{text}:\n#{caveats}" unless caveats.include?(text)
  end
end
