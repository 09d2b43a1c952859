"""Parses a multipart/form-data request body with Python's email package and prints one JSON
object per part, a line each: field name, file name, content type, size and SHA-1 of the
content. Arguments: the request's Content-Type header value, the file holding the body."""
import email.parser
import email.policy
import hashlib
import json
import sys

content_type, path = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    body = f.read()
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
    b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
if not message.is_multipart():
    sys.exit("not a multipart body")
for part in message.iter_parts():
    content = part.get_payload(decode=True)
    print(json.dumps({
        "name": part.get_param("name", header="content-disposition"),
        "filename": part.get_filename(),
        "type": part.get_content_type(),
        "size": len(content),
        "sha1": hashlib.sha1(content).hexdigest(),
    }, sort_keys=True))
