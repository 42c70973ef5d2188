// Package sessions lists the transcript files of a project folder.
package sessions

import (
	"bufio"
	"encoding/json"
	"errors"
	"fmt"
	"io/fs"
	"os"
	"path/filepath"
	"sort"
	"strings"
	"time"
)

const maxLineBytes = 16 << 20

// Session is one transcript file.
type Session struct {
	ID       string
	Path     string
	Modified time.Time
	Messages int
	Title    string
}

type record struct {
	Type    string `json:"type"`
	Summary string `json:"summary,omitempty"`
}

var ErrNoSessions = errors.New("no sessions found")

// List reads every .jsonl file below root, newest first.
func List(root string) ([]Session, error) {
	var sessions []Session
	err := filepath.WalkDir(root, func(path string, entry fs.DirEntry, err error) error {
		if err != nil {
			return nil // unreadable folders are skipped, not fatal
		}
		if entry.IsDir() || !strings.HasSuffix(entry.Name(), ".jsonl") {
			return nil
		}
		session, err := read(path)
		if err != nil {
			fmt.Fprintf(os.Stderr, "skip %s: %v\n", path, err)
			return nil
		}
		sessions = append(sessions, session)
		return nil
	})
	if err != nil {
		return nil, err
	}
	if len(sessions) == 0 {
		return nil, ErrNoSessions
	}
	sort.Slice(sessions, func(i, j int) bool { return sessions[i].Modified.After(sessions[j].Modified) })
	return sessions, nil
}

func read(path string) (Session, error) {
	file, err := os.Open(path)
	if err != nil {
		return Session{}, err
	}
	defer file.Close()
	info, err := file.Stat()
	if err != nil {
		return Session{}, err
	}
	session := Session{ID: strings.TrimSuffix(filepath.Base(path), ".jsonl"), Path: path, Modified: info.ModTime()}
	scanner := bufio.NewScanner(file)
	scanner.Buffer(make([]byte, 64*1024), maxLineBytes)
	for scanner.Scan() {
		var r record
		if json.Unmarshal(scanner.Bytes(), &r) != nil {
			continue
		}
		session.Messages++
		if r.Type == "summary" && session.Title == "" {
			session.Title = r.Summary
		}
	}
	return session, scanner.Err()
}
