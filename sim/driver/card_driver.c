/* Kernel-mode driver of the simulated card: one device object per card
 * present, serving the device layer's requests. */
#include <wdm.h>

#include "sim_device.h"
#include "sim_protocol.h"

/* Bit N of this DWORD in the service's key makes card N present. */
#define PRESENT_CARDS_VALUE L"PresentCards"
#define DEFAULT_PRESENT_CARDS 1u

typedef struct card_extension {
    KMUTEX lock;
    UNICODE_STRING link;
    WCHAR link_buffer[SIM_DEVICE_NAME_CAPACITY];
    sim_device device;
} card_extension;

DRIVER_INITIALIZE DriverEntry;
static DRIVER_UNLOAD unload;
static DRIVER_DISPATCH dispatch;

/* Card N's object name under a prefix, in the kernel's wide characters. */
static void card_object_name(const char *prefix, unsigned card, WCHAR *buffer, UNICODE_STRING *name)
{
    char narrow[SIM_DEVICE_NAME_CAPACITY];
    USHORT length = (USHORT)sim_device_name(prefix, card, narrow);
    USHORT i;

    for (i = 0; i <= length; ++i)
        buffer[i] = (WCHAR)narrow[i];
    name->Buffer = buffer;
    name->Length = (USHORT)(length * sizeof(WCHAR));
    name->MaximumLength = (USHORT)((length + 1u) * sizeof(WCHAR));
}

static ULONG present_cards(PUNICODE_STRING registry_path)
{
    OBJECT_ATTRIBUTES attributes;
    UNICODE_STRING value_name;
    HANDLE key;
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } value;
    ULONG size;
    ULONG cards = DEFAULT_PRESENT_CARDS;

    InitializeObjectAttributes(&attributes, registry_path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes)))
        return cards;
    RtlInitUnicodeString(&value_name, PRESENT_CARDS_VALUE);
    if (NT_SUCCESS(ZwQueryValueKey(key, &value_name, KeyValuePartialInformation, &value, sizeof value, &size)) &&
        value.info.Type == REG_DWORD && value.info.DataLength == sizeof(ULONG))
        cards = (ULONG)value.info.Data[0] | (ULONG)value.info.Data[1] << 8 | (ULONG)value.info.Data[2] << 16 |
                (ULONG)value.info.Data[3] << 24;
    ZwClose(key);
    return cards & ((1u << SIM_CARD_COUNT) - 1u);
}

static NTSTATUS create_card(PDRIVER_OBJECT driver, unsigned card)
{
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
    KeInitializeMutex(&extension->lock, 0);
    sim_device_reset(&extension->device);
    card_object_name("\\DosDevices\\", card, extension->link_buffer, &extension->link);
    status = IoCreateSymbolicLink(&extension->link, &device_name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

static void NTAPI unload(PDRIVER_OBJECT driver)
{
    PDEVICE_OBJECT device = driver->DeviceObject;
    while (device) {
        PDEVICE_OBJECT next = device->NextDevice;
        IoDeleteSymbolicLink(&((card_extension *)device->DeviceExtension)->link);
        IoDeleteDevice(device);
        device = next;
    }
}

static NTSTATUS nt_status(sim_status status)
{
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
        break;
    }
    return STATUS_INVALID_PARAMETER;
}

/* The request's buffers as the I/O manager passes them for its method: a
 * direct-I/O request's data through its MDL, which a zero-length request
 * may lack. No request the card serves uses METHOD_NEITHER. */
static sim_request control_request(PIRP irp, PIO_STACK_LOCATION stack)
{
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

static NTSTATUS device_control(card_extension *card, PIRP irp, PIO_STACK_LOCATION stack, ULONG_PTR *information)
{
    sim_request request = control_request(irp, stack);
    sim_result result;

    if (request.out == NULL && request.out_size != 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    KeWaitForSingleObject(&card->lock, Executive, KernelMode, FALSE, NULL);
    result = sim_device_request(&card->device, &request);
    KeReleaseMutex(&card->lock, FALSE);
    if (result.status == SIM_OK)
        *information = result.reported;
    return nt_status(result.status);
}

static void opened(card_extension *card, PIO_STACK_LOCATION stack)
{
    KeWaitForSingleObject(&card->lock, Executive, KernelMode, FALSE, NULL);
    sim_device_opened(&card->device, stack->Parameters.Create.ShareAccess);
    KeReleaseMutex(&card->lock, FALSE);
}

static NTSTATUS NTAPI dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG_PTR information = 0;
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
        status = device_control((card_extension *)device->DeviceExtension, irp, stack, &information);
        break;
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path)
{
    ULONG cards = present_cards(registry_path);
    unsigned card;
    unsigned major;

    for (major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major)
        driver->MajorFunction[major] = dispatch;
    driver->DriverUnload = unload;
    for (card = 0; card < SIM_CARD_COUNT; ++card) {
        NTSTATUS status;
        if (!(cards & (1u << card)))
            continue;
        status = create_card(driver, card);
        if (!NT_SUCCESS(status)) {
            unload(driver);
            return status;
        }
    }
    return STATUS_SUCCESS;
}
