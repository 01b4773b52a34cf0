#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes the images of an OCI image layout one multi-platform image: gives
each image's config the platform's variant (v7 of linux/arm/v7), then writes
the index of them all, each with its platform, under index.json, named
NAME (delay:1.0.0, which podman load names the image it takes); umoci gc
then drops every blob that nothing refers to (build.sh). umoci writes the
images but neither a variant nor an index of several platforms, and skopeo
reads an index nested under index.json, not a multi-platform index.json
itself: these few lines are what no tool here does. Beside it,
manifest.json, all that docker load reads with Docker's classic image store
(Debian 12's Docker 20.10 has no other): each image, its config and layer,
named NAME with its platform's architecture and variant after a dash
(delay:1.0.0-arm-v7), as Docker 25's docker save writes it beside its own
layout.

Usage: index.py LAYOUT NAME ANNOTATIONS_JSON TAG=OS/ARCHITECTURE[/VARIANT]...
"""

import hashlib
import json
import pathlib
import sys


def main(layout, name, annotations, *images):
    layout = pathlib.Path(layout)
    blobs = layout / "blobs" / "sha256"

    def read(descriptor):
        return json.loads((blobs / descriptor["digest"].split(":", 1)[1]).read_bytes())

    def write(media_type, value):
        # Compact, in the order given, as umoci writes its own.
        data = json.dumps(value, separators=(",", ":")).encode()
        digest = hashlib.sha256(data).hexdigest()
        (blobs / digest).write_bytes(data)
        return {"mediaType": media_type, "digest": f"sha256:{digest}", "size": len(data)}

    tagged = {d["annotations"]["org.opencontainers.image.ref.name"]: d for d in json.loads((layout / "index.json").read_text())["manifests"]}
    manifests = []
    loaded = []
    for image in images:
        tag, platform = image.split("=", 1)
        os, architecture, *variant = platform.split("/")
        manifest = read(tagged[tag])
        if variant:
            config = read(manifest["config"])
            # Where the OCI image format puts it, after the architecture.
            config = dict(
                item for key, value in config.items()
                for item in ([(key, value), ("variant", variant[0])] if key == "architecture" else [(key, value)])
            )
            manifest["config"] = write(manifest["config"]["mediaType"], config)
        descriptor = write(tagged[tag]["mediaType"], manifest)
        descriptor["platform"] = {"architecture": architecture, "os": os, **({"variant": variant[0]} if variant else {})}
        manifests.append(descriptor)
        loaded.append({
            "Config": f"blobs/sha256/{manifest['config']['digest'].split(':', 1)[1]}",
            "RepoTags": [f"{name}-{'-'.join([architecture, *variant])}"],
            "Layers": [f"blobs/sha256/{layer['digest'].split(':', 1)[1]}" for layer in manifest["layers"]],
        })
    index = write("application/vnd.oci.image.index.v1+json", {
        "schemaVersion": 2,
        "mediaType": "application/vnd.oci.image.index.v1+json",
        "manifests": manifests,
        "annotations": json.loads(annotations),
    })
    index["annotations"] = {"org.opencontainers.image.ref.name": name}
    (layout / "index.json").write_text(json.dumps({"schemaVersion": 2, "manifests": [index]}, separators=(",", ":")))
    (layout / "manifest.json").write_text(json.dumps(loaded, separators=(",", ":")))


if __name__ == "__main__":
    if len(sys.argv) < 5:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    main(*sys.argv[1:])
