"""Playback of a recorded date on both protocols (filled in below)."""


class Config:
    def __init__(self, d):
        self.raw = d


class Player:
    def __init__(self, conn):
        self.conn = conn

    def handle(self, framing, cmd, p):
        return False
