package com.oma.framework.mos;

/** The framework's proxy as the library sees it: only its native methods. */
public class TzrMosProxy {
  public native void initIDs();

  public native int createInstance(String rootUri);

  public native void destroyInstance(int handle);
}
