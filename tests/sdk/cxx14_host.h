/* The half of the header host that is compiled as C++14. */
#ifndef CXX14_HOST_H
#define CXX14_HOST_H

#include <objbase.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The number of failed checks on the filter behind `filter`. */
int cxx14HostChecks(IUnknown *filter);

#ifdef __cplusplus
}
#endif

#endif
