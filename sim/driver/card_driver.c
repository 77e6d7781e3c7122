/* Kernel-mode driver of the simulated card: one device object per card
 * present, serving the device layer's requests. A paced read that waits for
 * its bytes is pended and completed by a thread of the driver's own, so
 * that no request waits in the dispatch routine, which may serve every card
 * from one thread (it does under Wine). */
#include <wdm.h>

#include "sim_device.h"
#include "sim_protocol.h"

/* DWORDs in the service's key: bit N of PresentCards makes card N present;
 * Paced 0 makes the cards unpaced; FifoBytes is a paced card's FIFO size;
 * Seed decides where the transient signal has its bursts. */
#define PRESENT_CARDS_VALUE L"PresentCards"
#define DEFAULT_PRESENT_CARDS 1u
#define PACED_VALUE L"Paced"
#define FIFO_BYTES_VALUE L"FifoBytes"
#define SEED_VALUE L"Seed"

typedef struct card_extension {
    /* Not a kernel mutex: under Wine one that a second thread waits for is
     * never handed over, and that thread, the dispatch one, waits forever. */
    FAST_MUTEX lock;
    /* Pended reads, linked through Tail.Overlay.ListEntry; each keeps its
     * sim_wait in Tail.Overlay.DriverContext. */
    LIST_ENTRY waiting;
    UNICODE_STRING link;
    WCHAR link_buffer[SIM_DEVICE_NAME_CAPACITY];
    sim_device device;
} card_extension;

DRIVER_INITIALIZE DriverEntry;
static DRIVER_UNLOAD unload;
static DRIVER_DISPATCH dispatch;
static DRIVER_CANCEL cancel_waiting_read;
static KSTART_ROUTINE serve_waiting_reads;

static const sim_pacing default_pacing = {1, SIM_FIFO_DEFAULT_BYTES};

/* Set when a read is pended or a card with pended reads served a request. */
static KEVENT waits_changed;
static volatile LONG unloading;
static PVOID waiter;

typedef char wait_fits_the_irp[sizeof(sim_wait) <= sizeof(((IRP *)0)->Tail.Overlay.DriverContext) ? 1 : -1];

static sim_wait *wait_of(PIRP irp) { return (sim_wait *)irp->Tail.Overlay.DriverContext; }

static uint64_t now_ns(void) {
    LARGE_INTEGER frequency;
    uint64_t ticks = (uint64_t)KeQueryPerformanceCounter(&frequency).QuadPart;
    uint64_t per_second = (uint64_t)frequency.QuadPart;
    uint32_t rest;
    uint64_t seconds;
    while (per_second > 0xFFFFFFFFu) {
        per_second >>= 1;
        ticks >>= 1;
    }
    seconds = sim_divide(ticks, (uint32_t)per_second, &rest);
    return seconds * 1000000000u + sim_divide((uint64_t)rest * 1000000000u, (uint32_t)per_second, NULL);
}

/* Card N's object name under a prefix, in the kernel's wide characters. */
static void card_object_name(const char *prefix, unsigned card, WCHAR *buffer, UNICODE_STRING *name) {
    char narrow[SIM_DEVICE_NAME_CAPACITY];
    USHORT length = (USHORT)sim_device_name(prefix, card, narrow);
    USHORT i;

    for (i = 0; i <= length; ++i)
        buffer[i] = (WCHAR)narrow[i];
    name->Buffer = buffer;
    name->Length = (USHORT)(length * sizeof(WCHAR));
    name->MaximumLength = (USHORT)((length + 1u) * sizeof(WCHAR));
}

static ULONG service_value(PUNICODE_STRING registry_path, const WCHAR *name, ULONG fallback) {
    OBJECT_ATTRIBUTES attributes;
    UNICODE_STRING value_name;
    HANDLE key;
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } value;
    ULONG size;
    ULONG result = fallback;

    InitializeObjectAttributes(&attributes, registry_path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes)))
        return result;
    RtlInitUnicodeString(&value_name, name);
    if (NT_SUCCESS(ZwQueryValueKey(key, &value_name, KeyValuePartialInformation, &value, sizeof value, &size)) &&
        value.info.Type == REG_DWORD && value.info.DataLength == sizeof(ULONG))
        result = (ULONG)value.info.Data[0] | (ULONG)value.info.Data[1] << 8 | (ULONG)value.info.Data[2] << 16 |
                 (ULONG)value.info.Data[3] << 24;
    ZwClose(key);
    return result;
}

static NTSTATUS create_card(PDRIVER_OBJECT driver, unsigned card, const sim_pacing *pacing, uint32_t seed) {
    WCHAR device_buffer[SIM_DEVICE_NAME_CAPACITY];
    UNICODE_STRING device_name;
    PDEVICE_OBJECT device;
    card_extension *extension;
    NTSTATUS status;

    card_object_name("\\Device\\", card, device_buffer, &device_name);
    status = IoCreateDevice(driver, sizeof(card_extension), &device_name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    extension = (card_extension *)device->DeviceExtension;
    RtlZeroMemory(extension, sizeof *extension);
    ExInitializeFastMutex(&extension->lock);
    InitializeListHead(&extension->waiting);
    if (sim_device_power_on(&extension->device, pacing, seed) != SIM_OK)
        sim_device_power_on(&extension->device, &default_pacing, seed);
    card_object_name("\\DosDevices\\", card, extension->link_buffer, &extension->link);
    status = IoCreateSymbolicLink(&extension->link, &device_name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

static void complete_cancelled(PIRP irp) {
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

static void fail_waiting_reads(card_extension *card) {
    while (!IsListEmpty(&card->waiting)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&card->waiting), IRP, Tail.Overlay.ListEntry);
        IoSetCancelRoutine(irp, NULL);
        complete_cancelled(irp);
    }
}

static void NTAPI unload(PDRIVER_OBJECT driver) {
    PDEVICE_OBJECT device = driver->DeviceObject;
    if (waiter) {
        InterlockedExchange(&unloading, 1);
        KeSetEvent(&waits_changed, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(waiter, Executive, KernelMode, FALSE, NULL);
        ObDereferenceObject(waiter);
        waiter = NULL;
    }
    while (device) {
        PDEVICE_OBJECT next = device->NextDevice;
        card_extension *card = (card_extension *)device->DeviceExtension;
        fail_waiting_reads(card);
        IoDeleteSymbolicLink(&card->link);
        IoDeleteDevice(device);
        device = next;
    }
}

static NTSTATUS nt_status(sim_status status) {
    switch (status) {
    case SIM_OK:
        return STATUS_SUCCESS;
    case SIM_ERR_UNKNOWN_REQUEST:
        return STATUS_INVALID_DEVICE_REQUEST;
    case SIM_ERR_NOT_STREAMING:
        return STATUS_DEVICE_NOT_READY;
    case SIM_ERR_INJECTED:
        return STATUS_UNSUCCESSFUL;
    case SIM_ERR_BAD_BUFFER:
    case SIM_ERR_BAD_PIPE:
    case SIM_ERR_BAD_COMMAND:
    case SIM_PENDING:
        break;
    }
    return STATUS_INVALID_PARAMETER;
}

static void set_completion(PIRP irp, sim_result result) {
    irp->IoStatus.Status = nt_status(result.status);
    irp->IoStatus.Information = result.status == SIM_OK ? result.reported : 0;
}

/* The request's buffers as the I/O manager passes them for its method: a
 * direct-I/O request's data through its MDL, which a zero-length request
 * may lack. No request the card serves uses METHOD_NEITHER. */
static sim_request control_request(PIRP irp, PIO_STACK_LOCATION stack) {
    sim_request request;
    request.code = stack->Parameters.DeviceIoControl.IoControlCode;
    request.in = irp->AssociatedIrp.SystemBuffer;
    request.in_size = stack->Parameters.DeviceIoControl.InputBufferLength;
    request.out = irp->AssociatedIrp.SystemBuffer;
    request.out_size = stack->Parameters.DeviceIoControl.OutputBufferLength;
    switch (request.code & 3u) {
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        request.out = irp->MdlAddress ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority) : NULL;
        break;
    case METHOD_NEITHER:
        request.in_size = 0;
        request.out_size = 0;
        break;
    }
    return request;
}

static void lock(card_extension *card) { ExAcquireFastMutex(&card->lock); }

static void unlock(card_extension *card) { ExReleaseFastMutex(&card->lock); }

/* The system cancels a pended read when its program cancels it or ends
 * (a kill included); left waiting, it would take the next stream's first
 * bytes from whichever program reads the card next. The read is still in
 * the list: whoever clears its cancel routine first completes it. */
static void NTAPI cancel_waiting_read(PDEVICE_OBJECT device, PIRP irp) {
    card_extension *card = (card_extension *)device->DeviceExtension;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    lock(card);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    unlock(card);
    complete_cancelled(irp);
}

/* Completes the request, or pends it for the waiter thread. */
static NTSTATUS device_control(card_extension *card, PIRP irp, PIO_STACK_LOCATION stack) {
    sim_request request = control_request(irp, stack);
    sim_result result;
    NTSTATUS status;
    int waits;

    if (request.out == NULL && request.out_size != 0) {
        irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(wait_of(irp), sizeof(sim_wait));
    lock(card);
    result = sim_device_request(&card->device, &request, now_ns(), wait_of(irp));
    if (result.status == SIM_PENDING) {
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, cancel_waiting_read);
        if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
            unlock(card);
            complete_cancelled(irp);
            return STATUS_PENDING;
        }
        InsertTailList(&card->waiting, &irp->Tail.Overlay.ListEntry);
    }
    waits = !IsListEmpty(&card->waiting);
    unlock(card);
    /* A new wait, or a request that may end or move the card's waits. */
    if (waits)
        KeSetEvent(&waits_changed, IO_NO_INCREMENT, FALSE);
    if (result.status == SIM_PENDING)
        return STATUS_PENDING;
    set_completion(irp, result);
    status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static void opened(card_extension *card, PIO_STACK_LOCATION stack) {
    lock(card);
    sim_device_opened(&card->device, stack->Parameters.Create.ShareAccess);
    unlock(card);
}

static NTSTATUS NTAPI dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;

    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        opened((card_extension *)device->DeviceExtension, stack);
        status = STATUS_SUCCESS;
        break;
    case IRP_MJ_CLOSE:
        status = STATUS_SUCCESS;
        break;
    case IRP_MJ_DEVICE_CONTROL:
        return device_control((card_extension *)device->DeviceExtension, irp, stack);
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* Tries the card's pended reads again, completes those that are done, and
 * lowers *earliest to the first ready time of those that still wait. */
static void retry_waiting_reads(card_extension *card, uint64_t *earliest) {
    LIST_ENTRY done;
    PLIST_ENTRY entry;

    InitializeListHead(&done);
    lock(card);
    for (entry = card->waiting.Flink; entry != &card->waiting;) {
        PLIST_ENTRY next = entry->Flink;
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        sim_request request = control_request(irp, IoGetCurrentIrpStackLocation(irp));
        sim_result result;
        /* Without its cancel routine the read is being cancelled, and the
         * routine completes it; while it has none, no cancel can begin. */
        if (IoSetCancelRoutine(irp, NULL) == NULL) {
            entry = next;
            continue;
        }
        result = sim_device_request(&card->device, &request, now_ns(), wait_of(irp));
        if (result.status != SIM_PENDING) {
            set_completion(irp, result);
        } else {
            IoSetCancelRoutine(irp, cancel_waiting_read);
            if (!irp->Cancel || IoSetCancelRoutine(irp, NULL) == NULL) {
                if (result.ready_ns < *earliest)
                    *earliest = result.ready_ns;
                entry = next;
                continue;
            }
            irp->IoStatus.Status = STATUS_CANCELLED;
            irp->IoStatus.Information = 0;
        }
        RemoveEntryList(entry);
        InsertTailList(&done, entry);
        entry = next;
    }
    unlock(card);
    while (!IsListEmpty(&done))
        IoCompleteRequest(CONTAINING_RECORD(RemoveHeadList(&done), IRP, Tail.Overlay.ListEntry), IO_NO_INCREMENT);
}

static void NTAPI serve_waiting_reads(PVOID context) {
    PDRIVER_OBJECT driver = (PDRIVER_OBJECT)context;
    while (!unloading) {
        uint64_t earliest = SIM_NEVER;
        uint64_t now;
        PDEVICE_OBJECT device;
        for (device = driver->DeviceObject; device; device = device->NextDevice)
            retry_waiting_reads((card_extension *)device->DeviceExtension, &earliest);
        now = now_ns();
        if (earliest == SIM_NEVER) {
            KeWaitForSingleObject(&waits_changed, Executive, KernelMode, FALSE, NULL);
        } else if (earliest > now) {
            /* Relative, in 100 ns units, rounded up. */
            LARGE_INTEGER timeout;
            timeout.QuadPart = -(LONGLONG)sim_divide(earliest - now + 99u, 100u, NULL);
            KeWaitForSingleObject(&waits_changed, Executive, KernelMode, FALSE, &timeout);
        }
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

static NTSTATUS start_waiter(PDRIVER_OBJECT driver) {
    HANDLE thread;
    NTSTATUS status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, NULL, NULL, NULL, serve_waiting_reads, driver);
    if (!NT_SUCCESS(status)) {
        unload(driver);
        return status;
    }
    /* A handle of our own to a thread we just made: its object is there. */
    ObReferenceObjectByHandle(thread, SYNCHRONIZE, NULL, KernelMode, &waiter, NULL);
    ZwClose(thread);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
    ULONG cards =
        service_value(registry_path, PRESENT_CARDS_VALUE, DEFAULT_PRESENT_CARDS) & ((1u << SIM_CARD_COUNT) - 1u);
    uint32_t seed = service_value(registry_path, SEED_VALUE, SIM_SEED_DEFAULT);
    sim_pacing pacing;
    NTSTATUS status;
    unsigned card;
    unsigned major;

    pacing.paced = service_value(registry_path, PACED_VALUE, default_pacing.paced);
    pacing.fifo_bytes = service_value(registry_path, FIFO_BYTES_VALUE, default_pacing.fifo_bytes);
    KeInitializeEvent(&waits_changed, SynchronizationEvent, FALSE);

    for (major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major)
        driver->MajorFunction[major] = dispatch;
    driver->DriverUnload = unload;
    for (card = 0; card < SIM_CARD_COUNT; ++card) {
        if (!(cards & (1u << card)))
            continue;
        status = create_card(driver, card, &pacing, seed);
        if (!NT_SUCCESS(status)) {
            unload(driver);
            return status;
        }
    }
    return start_waiter(driver);
}
