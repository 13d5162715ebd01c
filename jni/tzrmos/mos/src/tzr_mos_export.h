// Marks the library's exported functions. Everything else is hidden.
#ifndef TZR_MOS_EXPORT_H_
#define TZR_MOS_EXPORT_H_

#define TZR_MOS_EXPORT __attribute__((visibility("default")))

#endif  // TZR_MOS_EXPORT_H_
