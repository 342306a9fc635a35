#!/usr/bin/python3
"""The SNMP agent of a network test printer: answers every SNMPv1
GetRequest on UDP ADDRESS:161 with the device ID in the file ID-FILE (read
at each request, so that a test can change it), as a network printer
answers the device ID queries of its printer MIB.  Writes READY-FILE once it
listens.  Strict: a request that is not a well-formed SNMPv1 GetRequest is
not answered (and is logged to standard error).

    snmp_device_id.py ADDRESS ID-FILE READY-FILE
"""
import socket
import sys


def read_tlv(data, pos):
    """(tag, value, next position) of the BER element at pos."""
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + length > len(data):
        raise ValueError("element runs past the packet")
    return tag, data[pos:pos + length], pos + length


def tlv(tag, value):
    n = len(value)
    if n < 0x80:
        return bytes([tag, n]) + value
    size = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + value


def answer(request, device_id):
    tag, message, _ = read_tlv(request, 0)
    if tag != 0x30:
        raise ValueError("not a SEQUENCE")
    tag, version, pos = read_tlv(message, 0)
    if tag != 0x02 or version != b"\x00":
        raise ValueError("not SNMPv1")
    tag, community, pos = read_tlv(message, pos)
    if tag != 0x04:
        raise ValueError("no community")
    tag, pdu, _ = read_tlv(message, pos)
    if tag != 0xA0:
        raise ValueError("not a GetRequest")
    tag, request_id, pos = read_tlv(pdu, 0)
    if tag != 0x02:
        raise ValueError("no request id")
    _, _, pos = read_tlv(pdu, pos)  # error-status
    _, _, pos = read_tlv(pdu, pos)  # error-index
    tag, varbinds, _ = read_tlv(pdu, pos)
    if tag != 0x30:
        raise ValueError("no variable bindings")
    _, varbind, _ = read_tlv(varbinds, 0)
    tag, oid, _ = read_tlv(varbind, 0)
    if tag != 0x06:
        raise ValueError("no OID")
    bindings = tlv(0x30, tlv(0x30, tlv(0x06, oid) + tlv(0x04, device_id)))
    body = (tlv(0x02, request_id) + tlv(0x02, b"\x00") + tlv(0x02, b"\x00") + bindings)
    return tlv(0x30, tlv(0x02, b"\x00") + tlv(0x04, community) + tlv(0xA2, body))


def main():
    address, id_file, ready_file = sys.argv[1:4]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 161))
    with open(ready_file, "w") as f:
        f.write("ready\n")
    while True:
        request, peer = sock.recvfrom(65536)
        try:
            with open(id_file, "rb") as f:
                device_id = f.read().strip()
            sock.sendto(answer(request, device_id), peer)
        except (ValueError, IndexError) as e:
            print("snmp_device_id: bad request from %s: %s" % (peer, e), file=sys.stderr)


if __name__ == "__main__":
    main()
