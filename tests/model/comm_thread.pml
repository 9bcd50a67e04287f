/* The comm thread's life (src/handset/comm_thread.cpp) as SPIN checks it.
 * States and events are named as in the table of docs/architecture.md, one
 * for one. The state word is one variable here: each d_step/atomic block on
 * it is one compare-exchange of the code. The loader lock, thread identities
 * that pass to a new thread once the old one has ended and its handle is
 * closed, and a thread ended from outside (KILL) are in the model.
 *   safety:   spin -a [-DKILL] comm_thread.pml; cc -DSAFETY -o pan pan.c; ./pan
 *             (invalid end states: deadlock; the assertions: invariants)
 *   liveness: spin -a comm_thread.pml; cc -o pan pan.c; ./pan -a -f -N <name>
 */

/* states */
mtype = { None, Starting, Away, Running, StopWhileAway, StopByCallback, StopByHost, Closing, Gone };
/* the call that came last, by the order of the state word's changes */
mtype = { NoCall, ConnectCall, DisconnectCall };

#define GENS 8   /* generations: one per thread started, at most one per Connect */
#define IDS 6    /* thread identities; 0 is none */
#ifdef KILL
#define HOSTS 3  /* Host, Ui, Watchdog */
#define HOST_CALLS 2
#else
#define HOSTS 2
#define HOST_CALLS 3
#endif

mtype kind = None;
byte gen = 0;
bool again = false;          /* kAgain, beside StopWhileAway and Closing only */

bool began[GENS];            /* the thread of a generation took its first step */
bool ended[GENS];            /* ... has ended: returned, or ended from outside */
bool handleOpen[GENS];       /* its handle is kept */
byte idOf[GENS];
bool idInUse[IDS];
byte commGen = 0;            /* commThread: the running thread's generation and identity */
byte commId = 0;

bool loaderHeld = false;     /* the loader lock, held by a host calling from DllMain */
byte loops = 0;              /* threads between the first step and the close */
bool handsetOpen = false;    /* held for use by a thread that has not been ended from outside */
bool attemptOpen = false;    /* opened by an open attempt, not yet used: closed unused when told */
mtype lastCall = NoCall;
byte seq = 0;                /* changes of the word by calls, for "the last call" */
bool closedByReturn = false; /* a host's Disconnect returned and was the last call */
byte hostsDone = 0;
bool asked = false, answered = false;
byte endsFromOutside = 0;   /* threads ended from outside so far */
byte lastCallSaw = 0;        /* ... when the last call began */
byte lossesLeft = 1;         /* handsets lost, so that the model is finite */
#ifdef KILL
byte callbacksLeft = 1;      /* callbacks that call us, so that the model is finite */
#else
byte callbacksLeft = 2;
#endif

#define RunOver(g) (gen != g || kind == Gone || kind == None)

/* A thread's identity passes on once it has ended and its handle is closed. */
inline FreeId(g) {
    if
    :: ended[g] && !handleOpen[g] && idOf[g] != 0 -> idInUse[idOf[g]] = false; idOf[g] = 0
    :: else -> skip
    fi
}

inline TakeId(id) {
    atomic {
        id = 1;
        do
        :: id < IDS - 1 && idInUse[id] -> id++
        :: else -> break
        od;
        assert(!idInUse[id]);
        idInUse[id] = true
    }
}

/* Keep: the kept handle of a run that is over is closed. */
inline Keep() {
    atomic {
        k = 0;
        do
        :: k < GENS -> if :: handleOpen[k] && RunOver(k) -> handleOpen[k] = false; FreeId(k) :: else -> skip fi; k++
        :: else -> break
        od
    }
}

/* The event "ended from outside", seen by a host call through the handle. */
inline NoteThreadEndedFromOutside() {
    atomic {
        seen = endsFromOutside;   /* for the end-state assertion: the call begins */
        if
        :: handleOpen[gen] && ended[gen] && kind != Gone && kind != None -> kind = Gone
        :: else -> skip
        fi
    };
    Keep()
}

inline OnCommThread(myId, result) {
    result = (kind == Running || kind == StopByCallback || kind == StopByHost) && commGen == gen && commId == myId
}

/* Event: Connect, from any thread; never a blocking statement. */
inline Connect() {
    NoteThreadEndedFromOutside();
    atomic {
        create = false;
        if
        :: kind == Starting || kind == Away || kind == Running -> skip
        :: kind == StopByCallback || kind == StopByHost -> kind = Running
        :: kind == StopWhileAway || kind == Closing -> again = true
        :: kind == None || kind == Gone -> gen++; kind = Starting; create = true
        fi;
        lastCall = ConnectCall; lastCallSaw = seen; seq++; closedByReturn = false
    };
    if
    :: create ->
        atomic {
            TakeId(newId);
            idOf[gen] = newId;
            handleOpen[gen] = true;
            run CommThread(gen)
        };
        Keep()
    :: else -> skip
    fi
}

/* Event: Disconnect. fromCallback: on the comm thread, inside a callback. */
inline Disconnect(fromCallback) {
    NoteThreadEndedFromOutside();
    atomic {
        g = gen;
        if
        :: kind == Starting -> kind = Gone                       /* claimed */
        :: kind == Away -> kind = StopWhileAway                  /* told, not waited for */
        :: kind == Running && fromCallback -> kind = StopByCallback
        :: kind == Running && !fromCallback -> kind = StopByHost
        :: kind == StopByCallback && !fromCallback -> kind = StopByHost
        :: kind == StopWhileAway || kind == Closing -> again = false
        :: else -> skip
        fi;
        lastCall = DisconnectCall; lastCallSaw = seen; seq++; mySeq = seq;
        waits = !fromCallback && (kind == StopByHost || kind == Closing)
    };
    if
    :: waits ->
        assert(began[g]);       /* only a thread that has begun is waited for */
        do
        :: (gen != g || (kind != StopByHost && kind != Closing)) -> break
        :: atomic { (gen == g && handleOpen[g] && ended[g] && kind != Gone) -> kind = Gone }
        od
    :: else -> skip
    fi;
    if
    :: !fromCallback ->
        Keep();
        atomic {
            if
            /* closed, or being opened by a thread that closes it unused */
            :: seq == mySeq -> assert(!handsetOpen && (loops == 0 || kind == StopWhileAway || kind == Closing)); closedByReturn = true
            :: else -> skip
            fi
        }
    :: else -> skip
    fi
}

/* A callback of ours: lpLog or lpKey, inside a tick. */
inline Callback() {
    assert(!closedByReturn);
    if
    :: skip
    :: callbacksLeft > 0 -> callbacksLeft--; Disconnect(true)
    :: callbacksLeft > 0 -> callbacksLeft--; Connect()
    :: callbacksLeft > 0 -> callbacksLeft--; Disconnect(true); Connect()
    :: atomic { !asked -> asked = true }; answered   /* hands over to the UI thread and waits, as SendMessage */
    :: atomic { !asked -> asked = true }; Disconnect(true); answered
    fi
}

#ifdef KILL
bool killed[GENS];
/* Event: ended from outside. The watchdog's kill takes effect at the
 * thread's next step of the protocol: it never runs another. */
#define KILL_POINT if :: killed[me] -> goto dead :: else -> skip fi
#else
#define KILL_POINT skip
#endif

/* Running to away, once closed or logged; a stop asked meanwhile becomes a
 * stop while away (nobody waits for an away thread). */
inline LeaveRunning() {
    atomic {
        if
        :: kind == Running -> kind = Away
        :: kind == StopByCallback || kind == StopByHost -> kind = StopWhileAway
        :: else -> skip
        fi
    }
}

proctype CommThread(byte me) {
    bool create, waits, restart, entered, connected;
    byte g, k, newId, mySeq, seen;
    KILL_POINT;
    !loaderHeld;                                     /* event: its first step */
    atomic {
        if
        :: kind == Starting && gen == me -> kind = Away; began[me] = true; loops++; assert(loops == 1)
        :: else -> goto leave                        /* claimed, or replaced */
        fi
    };
    atomic { commGen = me; commId = idOf[me] };         /* one store of both */
fresh:
    connected = false;
    KILL_POINT;
    !loaderHeld;                                     /* naming the module, away */
    KILL_POINT;
    atomic {                                         /* event: to log (away to running) */
        if
        :: kind == Away -> kind = Running; entered = true
        :: else -> entered = false
        fi
    };
    if
    :: entered -> Callback(); LeaveRunning()         /* "Running ... comm thread" */
    :: else -> skip
    fi;
    do
    :: atomic { (kind == Running || kind == Away) -> skip };   /* the top of a tick */
        KILL_POINT;
        if
        :: !connected ->
            assert(kind != Running);                 /* away: no Disconnect waits for it */
            !loaderHeld;                             /* an open attempt, away: may need the loader lock */
            attemptOpen = true;
            KILL_POINT;
            atomic {                                 /* event: opened (away to running) */
                if
                :: kind == Away -> kind = Running; entered = true;
                    assert(!closedByReturn); attemptOpen = false; handsetOpen = true; connected = true
                :: else -> entered = false
                fi
            };
            if
            :: entered -> KILL_POINT; Callback()    /* "connected" */
            :: else -> attemptOpen = false           /* told: closed unused, nothing said */
            fi
        :: connected -> KILL_POINT; Callback()       /* a key */
        :: connected && lossesLeft > 0 ->            /* the handset lost: closed, then away */
            KILL_POINT; lossesLeft--; handsetOpen = false; connected = false; LeaveRunning()
        fi
    :: atomic { (kind == StopByCallback || kind == StopByHost || kind == StopWhileAway) -> kind = Closing }; break
    od;
    KILL_POINT;
    handsetOpen = false;                             /* the close */
    atomic {                                         /* event: its tick end, closed */
        assert(!attemptOpen);
        if
        :: again -> again = false; kind = Away; restart = true
        :: else -> kind = Gone; loops--; restart = false
        fi
    };
    if
    :: restart -> goto fresh
    :: else -> skip
    fi;
leave:
    KILL_POINT;
    !loaderHeld;                                     /* event: its exit */
    atomic { ended[me] = true; FreeId(me) };
    goto out;
dead:
    atomic {
        ended[me] = true; endsFromOutside++;
        if
        :: began[me] && gen == me && kind != Gone && kind != Starting -> loops--; handsetOpen = false; attemptOpen = false
        :: else -> skip
        fi;
        FreeId(me)
    };
out:
    skip
}



/* A host thread: any order of Connect and Disconnect, one of them in DllMain. */
proctype Host() {
    bool create, waits, onComm;
    byte g, k, newId, mySeq, seen, myId, steps = 0;
    TakeId(myId);
    do
    :: steps < HOST_CALLS -> steps++;
        OnCommThread(myId, onComm); assert(!onComm);
        if
        :: true -> Connect()
        :: true -> Disconnect(false)
        :: atomic { !loaderHeld -> loaderHeld = true }; Disconnect(false); loaderHeld = false
        fi
    :: else -> break
    od;
    hostsDone++
}

/* The UI thread: the handler's reconnect. */
proctype Ui() {
    bool create, waits;
    byte g, k, newId, mySeq, seen;
    if
    :: asked -> Connect(); answered = true
    :: atomic { !asked && hostsDone == HOSTS - 1 -> asked = true }   /* the others are done, no handler asked */
    fi;
    hostsDone++
}

#ifdef KILL
/* A watchdog ends the current thread from outside, then starts a thread of
 * its own (it may get the dead thread's identity), which disconnects. */
proctype Watchdog() {
    bool create, waits, onComm;
    byte g, k, newId, mySeq, seen, myId;
    if
    :: gen > 0 -> killed[gen] = true
    :: skip
    fi;
    TakeId(myId);
    OnCommThread(myId, onComm); assert(!onComm);
    Disconnect(false);
    hostsDone++
}
#endif

init {
    atomic {
        run Host();
        run Ui();
#ifdef KILL
        run Watchdog();
#endif
    }
}

/* Every host call returns; then the last call wins for good: after Connect a
 * loop runs (it opens the handset when it is there), after Disconnect none
 * runs and the handset is closed. */
#define LastCallWon ((lastCall == ConnectCall && loops == 1 && kind == Running && handsetOpen) || \
                     (lastCall != ConnectCall && loops == 0 && !handsetOpen && !attemptOpen))

/* A run that ends is a run too: once nothing can move, every call has
 * returned and the last call has won, unless a thread was ended from
 * outside after it began (only a later call would see that). The LTL checks below see only the
 * runs that go on for ever (under weak fairness SPIN accepts no cycle at a
 * state where nothing moves), so every search checks this assertion too. */
active proctype Ended() {
    timeout -> assert(hostsDone == HOSTS && (LastCallWon || lastCallSaw != endsFromOutside))
}

#ifndef KILL
ltl everyCallReturns { <> (hostsDone == HOSTS) }
ltl lastCallWins { [] ((hostsDone == HOSTS) -> <> [] LastCallWon) }
#endif
