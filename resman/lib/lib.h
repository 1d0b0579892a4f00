// lib.h: every internal header of the library, for the library's own sources, its tests,
// the fuzz targets, the minicluster and the services; user programs use vorn.h only.
#pragma once

#include "vorn.h"

#include "lib.base.h"
#include "lib.channel.h"
#include "lib.child.h"
#include "lib.containers.h"
#include "lib.eexec.h"
#include "lib.host.h"
#include "lib.initenv.h"
#include "lib.loadrec.h"
#include "lib.log.h"
#include "lib.lsclient.h"
#include "lib.misc.h"
#include "lib.msg.h"
#include "lib.node.h"
#include "lib.signal.h"
#include "lib.sock.h"
#include "lib.words.h"
#include "lib.xdr.h"
#include "lib.yaml.h"
#include "libs.events.h"

#include "lib.rexec.h" // remote execution client
