# The unhost image (also a Dockerfile):
#   podman build -t unhost:1.0.0 .
#   docker build -f Containerfile -t unhost:1.0.0 .
# A build stage on Debian 12 runs the project's own release build and
# packaging (scripts/package.sh); the runtime stage installs the Debian package
# it made, the one scripts/check-package.sh checks, with ca-certificates for
# https and the libraries the package depends on, and nothing else.
#
# The service's endpoints are build settings; give a region's with
#   --build-arg CMAKE_ARGS="-DUNHOST_MANAGEMENT_HOST=http://rs.example-region.example -DUNHOST_ZONE0_UP_B=http://up.example-region.example"
# (or per run, with management_host and upload_host in the configuration).

FROM debian:12 AS build
# What the release build and the packaging need: those of
# scripts/install-deps.sh's packages that are not for the tests.
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      cmake ninja-build g++ pkg-config libcurl4-openssl-dev libssl-dev zlib1g-dev \
      libcpp-httplib-dev dpkg-dev file \
 && rm -rf /var/lib/apt/lists/*
WORKDIR /src
COPY . .
ARG CMAKE_ARGS=""
# CMAKE_ARGS is split at blanks on purpose: it holds several -D settings.
RUN scripts/package.sh $CMAKE_ARGS

FROM debian:12-slim
COPY --from=build /src/build/package/*.deb /tmp/
# apt resolves the package's Depends (libcurl, libssl, zlib, libstdc++) from
# Debian's archive. The user has a fixed number, so that a cluster can check
# that it is not root (runAsNonRoot) and give it the volumes (fsGroup).
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      ca-certificates /tmp/unhost_*.deb \
 && rm -rf /var/lib/apt/lists/* /tmp/*.deb \
 && useradd --uid 10001 --user-group --no-create-home --home-dir /srv/unhost \
      --shell /usr/sbin/nologin unhost \
 && install -d -o unhost -g unhost -m 0750 /srv/unhost
USER 10001:10001
WORKDIR /srv/unhost
ENTRYPOINT ["unhost"]
