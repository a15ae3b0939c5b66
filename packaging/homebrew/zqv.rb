# A Homebrew formula for zqv and zqv-sim, for a tap of the project's own:
#   brew install --HEAD ./packaging/homebrew/zqv.rb
# Until releases are published it builds the main branch of the repository
# named in `head` (point it at wherever the project is published); add `url`
# and `sha256` of a release tarball then.
class Zqv < Formula
  desc "Terminal client for managed 5G core networks, with a local simulator"
  homepage "https://zqv.dev"
  license :cannot_represent
  head "https://zqv.dev/zqv.git", branch: "main"

  depends_on "cmake" => :build
  depends_on "cpp-httplib" => :build
  depends_on "fast_float" => :build
  depends_on "pkgconf" => :build
  depends_on macos: :ventura
  depends_on "ncurses"
  depends_on "utf8proc"

  # libcurl is the system's, opened at run time from /usr/lib.
  uses_from_macos "curl"

  def install
    system "cmake", "-S", ".", "-B", "build", "-DZQV_BUILD_TESTS=OFF", *std_cmake_args
    system "cmake", "--build", "build", "--target", "zqv", "zqv-sim"
    system "cmake", "--install", "build"
  end

  test do
    port = free_port
    sim = IO.popen([bin/"zqv-sim", "--port", port.to_s, "--token", "test-token", "--seed-deployments", "1"])
    begin
      url = sim.gets.to_s.chomp
      assert_equal "http://127.0.0.1:#{port}", url
      ENV["ZQV_NO_KEYCHAIN"] = "1"
      ENV["ZQV_NO_BROWSER"] = "1"
      ENV["ZQV_API_TOKEN"] = "test-token"
      ENV["ZQV_CONFIG_DIR"] = (testpath/"config").to_s
      output = shell_output("#{bin}/zqv --api-url #{url} deployments --json")
      assert_match "\"id\": \"dep-000001\"", output
    ensure
      Process.kill("TERM", sim.pid)
      sim.close
    end
  end
end
