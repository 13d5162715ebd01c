package kavreltest;

import com.oma.framework.mos.TzrMosProxy;
import java.io.IOException;
import java.lang.ref.WeakReference;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Loads libkavrel into this VM and drives it through the proxy's native
 * methods against the stand-in engine, whose log lines and notes go to
 * the file named by DURNET_LOG_FILE.
 */
public final class LoadTest {
  private static final String MOS = "[01] rmos/mos/src/tzr_mos.";
  private static final String PLUGIN = "[01] s/src/tzr_mos_plugin.";
  private static final String DESTROY = MOS + "   29: tzr_mos_destroyInstance";

  private static Path log;
  private static final List<String> expected = new ArrayList<>();

  public static void main(String[] args) throws Exception {
    log = Paths.get(System.getenv("DURNET_LOG_FILE"));
    Files.deleteIfExists(log);
    System.loadLibrary("kavrel");

    new TzrMosProxy().initIDs();
    checkLog("after initIDs");

    int[] handles = new int[2];
    WeakReference<TzrMosProxy> first = create("./Vendor/One", 1, handles, 0);
    WeakReference<TzrMosProxy> second = create("./Vendor/Two", 2, handles, 1);
    check(handles[0] > 0 && handles[1] > 0 && handles[0] != handles[1],
        "handles " + handles[0] + " and " + handles[1] + " must be distinct and positive");

    // Only the caller of the latest create is still held by the library.
    check(collected(first), "the first caller must no longer be referenced");
    check(!collected(second), "the second caller must stay referenced");

    TzrMosProxy destroyer = new TzrMosProxy();
    destroyer.destroyInstance(handles[0]);
    expected.add(DESTROY);
    checkLog("after destroy");
    check(collected(second), "destroy must drop the caller reference");

    // A destroyed, a never issued and the null handle free nothing.
    for (int handle : new int[] {handles[0], handles[1], 0, 777}) {
      destroyer.destroyInstance(handle);
      expected.add(DESTROY);
    }
    checkLog("after repeated destroys");
    System.out.println("libkavrel: load, create and destroy passed");
  }

  private static WeakReference<TzrMosProxy> create(
      String uri, int session, int[] handles, int index) throws IOException {
    TzrMosProxy caller = new TzrMosProxy();
    handles[index] = caller.createInstance(uri);
    expected.add(MOS + "   18: tzr_mos_createInstance: inMosRootURI= " + uri);
    expected.add("durnet: registered plug-in " + uri);
    expected.add(PLUGIN + "   49: +prv_mos_plugin_register");
    expected.add(PLUGIN + "   25: +prv_plugin_create");
    expected.add(PLUGIN + "   42: -prv_plugin_create");
    expected.add("durnet: session " + session + " accepted MO " + uri);
    expected.add(PLUGIN + "   63: -prv_mos_plugin_register");
    checkLog("after create " + uri);
    return new WeakReference<>(caller);
  }

  private static boolean collected(WeakReference<?> ref) throws InterruptedException {
    for (int attempt = 0; attempt < 20 && ref.get() != null; ++attempt) {
      System.gc();
      Thread.sleep(10);
    }
    return ref.get() == null;
  }

  private static void checkLog(String when) throws IOException {
    List<String> lines = Files.exists(log) ? Files.readAllLines(log) : List.of();
    check(lines.equals(expected), when + ": log is\n  " + String.join("\n  ", lines)
        + "\nexpected\n  " + String.join("\n  ", expected));
  }

  private static void check(boolean condition, String message) {
    if (!condition) {
      System.err.println("FAIL: " + message);
      System.exit(1);
    }
  }
}
