# The learner's machine, for laptops (docker or podman), dev containers and
# Codespaces: Debian 12 with everything ./tour, ./exercise, timeline and the
# French need, so that no first command asks for apt, and an ordinary user.
# The clone is not copied in: it is mounted, and edited from outside.
#
#   podman build -t procdemo .
#   podman run -it --rm -v "$PWD:/workspaces/procdemo" procdemo ./tour
FROM docker.io/library/debian:bookworm

RUN apt-get update \
    && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        bash-completion ca-certificates cmake g++ gettext gettext-base git less \
        locales make man-db nano ninja-build patch po4a procps strace util-linux \
    && rm -rf /var/lib/apt/lists/* \
    && sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/; s/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen \
    && locale-gen

# uid 1000, the first user of most laptops, so that the mounted clone's files
# are the learner's own on a Linux host too.
RUN useradd --create-home --uid 1000 --shell /bin/bash learner

ENV LANG=C.UTF-8
USER learner
WORKDIR /workspaces/procdemo
CMD ["bash"]
