// The CaptureService of sessions in the session host (ASIOSourceHost.exe): each record
// subscribes over the process's HostLink, and its audio comes through its ring in memory
// shared with the host, which the pin's ring reads (SharedRingReader). Windows only.
//
// A subscription's ring stays mapped after its unsubscribe, so that the pin delivers what was
// queued and its clock keeps the last estimate, until the record subscribes again, goes back
// to its own slots (releaseRing) or is destroyed; by then the pin's delivery thread has been
// joined, and a read still in progress is waited out (shared_ring_reader.h).
#pragma once

#include "ASIOSource/host_client/routing_capture_service.h"

HostedCaptureService &hostCaptureService();
