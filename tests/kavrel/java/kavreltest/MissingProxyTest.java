package kavreltest;

/** Loading libkavrel must fail when the framework's proxy class is absent. */
public final class MissingProxyTest {
  public static void main(String[] args) {
    try {
      Class.forName("com.oma.framework.mos.TzrMosProxy");
      fail("the proxy class must not be on the class path");
    } catch (ClassNotFoundException expected) {
      // as intended
    }
    try {
      System.loadLibrary("kavrel");
    } catch (LinkageError e) {
      System.out.println("libkavrel: loading failed as expected: " + e);
      return;
    }
    fail("libkavrel loaded without the proxy class");
  }

  private static void fail(String message) {
    System.err.println("FAIL: " + message);
    System.exit(1);
  }
}
